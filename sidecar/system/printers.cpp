/*
 * Asks the default CUPS server for its destinations and copies each one into a PrinterInfo, as
 * cupsFreeDests() releases the originals.
 */
#include "system/printers.h"

#include <cups/cups.h>

namespace quorvel::fax_sidecar {

PrinterList list_printers() {
    PrinterList out;
    cups_dest_t* dests = nullptr;
    int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
    // No destinations is not an error in itself; only a failing CUPS status beside it fills
    // `error`.
    if (count == 0 && cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
        out.error = cupsLastErrorString() != nullptr ? cupsLastErrorString() : "CUPS error";
    }
    for (int i = 0; i < count; ++i) {
        PrinterInfo p;
        p.name = dests[i].name;
        if (dests[i].instance != nullptr) p.name += std::string("/") + dests[i].instance;
        p.is_default = dests[i].is_default != 0;
        if (p.is_default) out.default_name = p.name;
        out.printers.push_back(std::move(p));
    }
    cupsFreeDests(count, dests);
    return out;
}

}  // namespace quorvel::fax_sidecar
