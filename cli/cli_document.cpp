/*
 * Turns the outcome of opening a document into a yes or no for a verb, wording each refusal on
 * stderr.
 */
#include "cli/cli_document.h"

#include <iostream>

namespace quillon::cli {

bool OpenDocument(cDocument& doc, const std::string& file, bool readOnly) {
    std::string detail;
    switch (doc.Open(file, &detail, readOnly)) {
        case cDocument::eOpen::Ok:
            if (doc.IsArchive() || doc.Kind() == cDocument::eKind::Xpr) return true;
            break;
        case cDocument::eOpen::CannotOpen:
            std::cerr << "Unable to open " << file << "\n";
            return false;
        case cDocument::eOpen::Damaged:
            std::cerr << file << " is a damaged afs file: " << detail << "\n";
            return false;
        default:
            break;
    }
    // Reached by an Ok open of another kind as well as by outcomes not named above.
    std::cerr << file << " is neither an afs nor an xpr file\n";
    return false;
}

}  // namespace quillon::cli
