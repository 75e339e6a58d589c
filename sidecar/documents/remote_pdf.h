#pragma once
// A fax PDF named by its address on the fax service (a history row's pdfUrl), fetched with the
// account's token into the sidecar's temporary folder so it can be opened or printed locally.
// Addresses of any other origin are refused by the fax-service client.
#include <filesystem>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace quorvel::fax_sidecar {

class CallBudget;
class FaxServiceClient;
class TempFiles;

bool is_remote_address(std::string_view path);

tl::expected<std::filesystem::path, std::string> fetch_remote_pdf(FaxServiceClient& service,
                                                                  TempFiles& temp,
                                                                  const std::string& url,
                                                                  const CallBudget& budget);

}  // namespace quorvel::fax_sidecar
