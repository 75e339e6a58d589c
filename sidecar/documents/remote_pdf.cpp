/*
 * Recognises web addresses and downloads a fax PDF from the fax service into a temporary file
 * whose path the caller gets.
 */
#include "documents/remote_pdf.h"

#include <fstream>

#include "fax_service/fax_service_client.h"
#include "send/attachments.h"
#include "util/text.h"

namespace quorvel::fax_sidecar {

bool is_remote_address(std::string_view path) {
    std::string lower = ascii_lower(path.substr(0, 8));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

tl::expected<std::filesystem::path, std::string> fetch_remote_pdf(FaxServiceClient& service,
                                                                  TempFiles& temp,
                                                                  const std::string& url,
                                                                  const CallBudget& budget) {
    auto pdf = service.get_pdf(url, budget);
    if (!pdf) return tl::unexpected(pdf.error());
    auto out = temp.make("fax", ".pdf");
    if (!out) return tl::unexpected(out.error());
    std::ofstream file(*out, std::ios::binary | std::ios::trunc);
    file.write(pdf->data(), static_cast<std::streamsize>(pdf->size()));
    // Closing flushes the buffer, so a full disk may only show now; the stream is checked
    // afterwards and a partial file removed.
    file.close();
    if (!file) {
        temp.remove(out->string());
        return tl::unexpected(std::string("cannot write the downloaded fax"));
    }
    return *out;
}

}  // namespace quorvel::fax_sidecar
