#include "common/json.h"

namespace quorvel {

OrderedJson to_ordered(Json&& value) {
    using T = Json::value_t;
    switch (value.type()) {
        case T::object: {
            OrderedJson out = OrderedJson::object();
            auto& from = value.get_ref<Json::object_t&>();
            auto& to = out.get_ref<OrderedJson::object_t&>();
            // The ordered map is a vector of pairs with const keys: growing it would copy every
            // member, so it is sized once.
            to.reserve(from.size());
            while (!from.empty()) {
                auto node = from.extract(from.begin());
                to.emplace_back(std::move(node.key()), to_ordered(std::move(node.mapped())));
            }
            return out;
        }
        case T::array: {
            OrderedJson out = OrderedJson::array();
            auto& from = value.get_ref<Json::array_t&>();
            auto& to = out.get_ref<OrderedJson::array_t&>();
            to.reserve(from.size());
            for (Json& item : from) to.push_back(to_ordered(std::move(item)));
            return out;
        }
        case T::string:
            return OrderedJson(std::move(value.get_ref<std::string&>()));
        case T::binary:
            return OrderedJson::binary(std::move(value.get_ref<Json::binary_t&>()));
        case T::boolean:
            return OrderedJson(value.get<bool>());
        case T::number_integer:
            return OrderedJson(value.get<std::int64_t>());
        case T::number_unsigned:
            return OrderedJson(value.get<std::uint64_t>());
        case T::number_float:
            return OrderedJson(value.get<double>());
        case T::discarded:
            return OrderedJson(OrderedJson::value_t::discarded);
        case T::null:
        default:
            return OrderedJson(nullptr);
    }
}

}  // namespace quorvel
