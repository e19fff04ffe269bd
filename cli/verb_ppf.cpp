// quillon-cli export-ppf and import-ppf: a .tol patch's PPF 3.0 part for other patch tools,
// and a PPF 3.0 patch from another tool wrapped as a .tol patch.
#include <iostream>
#include <memory>
#include <string>

#include "cli/verbs.h"
#include "patch/ppf_interop.h"

namespace quillon::cli {
namespace {

tRunner SetupExport(CLI::App& sub) {
    auto in = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    sub.add_option("PATCH", *in, "the .tol patch")->required();
    sub.add_option("OUT", *out, "the PPF 3.0 file to write")->required();
    sub.footer("Example: quillon-cli export-ppf car.tol car.ppf");
    return [in, out] {
        std::string error;
        if (!ExportPpf(*in, *out, error)) {
            std::cerr << error << "\n";
            return kExitFailed;
        }
        std::cout << "Wrote " << *out << "\n";
        return kExitOk;
    };
}

tRunner SetupImport(CLI::App& sub) {
    auto in = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    auto length = std::make_shared<uint32_t>(0);
    sub.add_option("PPF", *in, "a PPF 3.0 patch made by another tool")->required();
    sub.add_option("OUT", *out, "the .tol patch to write")->required();
    sub.add_option("--length", *length, "length in bytes of the file or object the patch is for")
        ->required()
        ->check(CLI::Range(uint32_t(1), UINT32_MAX));
    sub.footer("Example: quillon-cli import-ppf car.ppf car.tol --length 524288");
    return [in, out, length] {
        std::string error;
        tPpfInfo info;
        if (!ImportPpf(*in, *out, *length, error, &info)) {
            std::cerr << error << "\n";
            return kExitFailed;
        }
        std::cout << "Wrote " << *out << " (" << info.records << " records"
                  << (info.blockCheck ? ", block check data" : "") << (info.undo ? ", undo data" : "")
                  << (info.fileIdTrailer ? "; the file description was left out" : "") << ")\n";
        return kExitOk;
    };
}

cVerbRegistrar regExport("export-ppf", "Write the PPF 3.0 part of a .tol patch, for other patch tools", SetupExport);
cVerbRegistrar regImport("import-ppf", "Wrap a PPF 3.0 patch from another tool as a .tol patch for a region of --length bytes",
                         SetupImport);

}  // namespace
}  // namespace quillon::cli
