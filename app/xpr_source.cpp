#include "app/xpr_source.h"

#include "app/command_context.h"
#include "app/document.h"
#include "app/item_names.h"
#include "core/error.h"
#include "xpr/xpr_file.h"

namespace quillon {

tXprSource ObjectXpr(cDocument& doc, int index) {
    tXprSource source;
    if (!doc.Stream().IsOpen()) {
        source.failure = eXprFailure::NotOpen;
        return source;
    }
    source.failure = eXprFailure::None;
    source.objectIndex = index;
    source.name = ObjectName(doc, index);
    source.hasBytes = ObjectExtent(doc, index, source.offset, source.size);
    return source;
}

tXprSource LooseXpr(cDocument& doc, const std::string& itemText) {
    tXprSource source;
    if (!doc.Stream().IsOpen()) {
        source.failure = eXprFailure::NotOpen;
        return source;
    }
    source.failure = eXprFailure::None;
    source.loose = true;
    source.name = FileNameOf(itemText);
    source.hasBytes = true;
    return source;
}

tXprSource ItemXpr(cDocument& doc, int kind, const std::string& itemText) {
    if (kind == kKindXprRoot) return LooseXpr(doc, itemText);
    if (kind < 0) return {};
    tXprSource source = ObjectXpr(doc, kind);
    if (source && source.name.find(".xpr") == std::string::npos) return {};
    return source;
}

tXprParse ParseXpr(cDocument& doc, const tXprSource& source, cXprFile& xpr, bool reportUnsupported,
                   bool texturesOnly) {
    tXprParse parse;
    if (!source) {
        parse.failure = source.failure;
        return parse;
    }
    try {
        if (source.loose)
            xpr.Parse(doc.Stream(), 0, 0, reportUnsupported, texturesOnly);
        else if (source.hasBytes)
            xpr.Parse(doc.Stream(), source.offset, source.size, reportUnsupported, texturesOnly);
        else
            xpr.Clear();
    } catch (const cQuillonError& e) {
        parse.failure = eXprFailure::Damaged;
        parse.code = e.Code();
        parse.reason = e.what();
    }
    return parse;
}

}  // namespace quillon
