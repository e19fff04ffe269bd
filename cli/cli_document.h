// Opening the file a verb works on, as the window opens it.
#pragma once
#include <string>

#include "app/document.h"

namespace quillon::cli {

// Opens file as the document (for reading only when readOnly). False, with the reason on
// stderr, when it cannot be opened or is neither an archive nor an XPR file.
bool OpenDocument(cDocument& doc, const std::string& file, bool readOnly);

}  // namespace quillon::cli
