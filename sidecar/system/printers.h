#pragma once
// The printers this workstation can print to, from CUPS.
#include <string>
#include <vector>

namespace quorvel::fax_sidecar {

struct PrinterInfo {
    std::string name;  // "queue" or "queue/instance", as CUPS names its destinations
    bool is_default = false;
};

struct PrinterList {
    std::vector<PrinterInfo> printers;
    std::string default_name;  // empty when there is no default
    std::string error;         // CUPS's own text when the list could not be read
};

PrinterList list_printers();

}  // namespace quorvel::fax_sidecar
