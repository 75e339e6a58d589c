#include "common/json.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

TEST(ToOrdered, KeepsEveryValueAndTheAscendingKeyOrder) {
    const char* text =
        R"({"z":[1,-2,3.5,true,null,{"b":"x","a":[]}],"a":{},"m":"\u00e9t\u00e9","big":18446744073709551615})";
    Json value = Json::parse(text);
    const std::string expected = value.dump();
    const OrderedJson ordered = to_ordered(std::move(value));
    EXPECT_EQ(ordered.dump(), expected);
    EXPECT_TRUE(ordered["big"].is_number_unsigned());
    EXPECT_EQ(ordered.begin().key(), "a");
}

TEST(ToOrdered, MovesTextsInsteadOfCopyingThem) {
    std::string big(1 << 20, 'x');
    const char* storage = nullptr;
    Json value = Json::object();
    value["value"] = std::move(big);
    storage = value["value"].get_ref<const std::string&>().data();
    const OrderedJson ordered = to_ordered(std::move(value));
    EXPECT_EQ(ordered["value"].get_ref<const std::string&>().data(), storage);
}

}  // namespace
}  // namespace quorvel
