/*
 * Locates the XPR behind a tree item and parses it from the document's stream. The finders only
 * fill in a tXprSource, and ParseXpr then reads the bytes it describes, so a source must be used
 * with the document it came from. Failures travel inside the source until ParseXpr turns them into
 * a read result.
 */
#include "app/xpr_source.h"

#include "app/command_context.h"
#include "app/document.h"
#include "app/item_names.h"
#include "core/error.h"
#include "xpr/xpr_file.h"

namespace quillon {

namespace {

// A source to be filled in: found while the document's stream is open, else NotOpen.
tXprSource OfOpenDocument(cDocument& doc) {
    tXprSource source;
    // Must be set explicitly, since a fresh tXprSource starts as NotAnXpr and would test false.
    source.failure = doc.Stream().IsOpen() ? eXprFailure::None : eXprFailure::NotOpen;
    return source;
}

}  // namespace

tXprSource ObjectXpr(cDocument& doc, int index) {
    tXprSource source = OfOpenDocument(doc);
    if (!source) return source;
    source.objectIndex = index;
    source.name = ObjectName(doc, index);
    // A false result leaves failure at None: the object counts as found and later reads as an
    // empty XPR.
    source.hasBytes = ObjectExtent(doc, index, source.offset, source.size);
    return source;
}

tXprSource LooseXpr(cDocument& doc, const std::string& itemText) {
    tXprSource source = OfOpenDocument(doc);
    if (!source) return source;
    source.loose = true;
    source.name = FileNameOf(itemText);
    source.hasBytes = true;
    return source;
}

tXprSource ItemXpr(cDocument& doc, int kind, const std::string& itemText) {
    if (kind == kKindXprRoot) return LooseXpr(doc, itemText);
    if (kind < 0) return {};
    tXprSource source = ObjectXpr(doc, kind);
    // Testing source first keeps NotOpen intact; otherwise its empty name would turn a closed
    // stream into NotAnXpr.
    if (source && source.name.find(".xpr") == std::string::npos) return {};
    return source;
}

const char* XprMessageCaption(const tXprMessage& message) {
    return message.about == tXprMessage::eAbout::Texture ? "Unknown Texture" : "Error";
}

tReadResult ParseXpr(cDocument& doc, const tXprSource& source, cXprFile& xpr, bool reportUnsupported,
                     bool texturesOnly) {
    // Comes before the general test, because a NotOpen source is false as well and would be
    // reported as the wrong format.
    if (source.failure == eXprFailure::NotOpen) return tReadResult::Failed(eCause::CannotOpen, "no file is open");
    if (!source) return tReadResult::NotThisFormat("the item stands for no xpr");
    try {
        // Offset 0 with size 0 stands for the whole loose file, so an object without bytes goes to
        // Clear instead of being parsed with a size of 0.
        if (source.loose)
            xpr.Parse(doc.Stream(), 0, 0, reportUnsupported, texturesOnly);
        else if (source.hasBytes)
            xpr.Parse(doc.Stream(), source.offset, source.size, reportUnsupported, texturesOnly);
        else
            xpr.Clear();
    } catch (const cQuillonError& e) {
        // The code is kept in the result because LoadItemXpr builds its exception from it.
        return tReadResult::Raised(e.Code(), e.what(), e.Code() == kErrSeek ? eCause::CannotRead : eCause::Damaged);
    }
    return tReadResult::Ok();
}

}  // namespace quillon
