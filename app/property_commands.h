// The write of the object property page: the directory entry of one object, as the page
// left it in the archive's directory, written into the open file in place.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/desktop.h"
#include "app/document.h"

namespace quillon {

// Saves the entry's old 48 bytes in the undo history, then writes the entry. When the
// record cannot be saved, or the file changed on disk since the document opened it, the
// user is told and nothing is written; for the latter reopen (when given) runs if the user
// asks for the file to be opened again. Returns the reason of a failed write (for the
// window's message), or nullopt.
std::optional<std::string> WriteObjectProperties(cDesktop& desktop, cDocument& doc, uint32_t index,
                                                 const std::function<void()>& reopen = {});

}  // namespace quillon
