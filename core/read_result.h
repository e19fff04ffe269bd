// tReadResult: how a read of a file's bytes went, the one result every reader returns, and
// the one failure shape of the format code: the model export, the rebuild and the in-place
// edits answer with it too.
//
// Ok: the bytes were taken. NotThisFormat: they are not of the reader's format (an archive
// that does not begin with "AFS"); nothing was taken. Damaged: they claim to be of it but
// do not hold together (a table that runs past the end, a record cut short); the reader
// keeps what it says it keeps then (nothing, or what came before the damage), and reason
// says what is wrong. A reader that opens a file of its own also answers Damaged when the
// file cannot be opened or read, and so does any other failure: status tells only ok, not
// this format, or failed.
//
// cause says what went wrong by kind, beside reason, which says it in words: the kind is
// what a caller chooses its caption, its text or its outcome by; the words are what it
// shows. The factories keep status and cause in step.
//
// The archive and XPR readers raise cQuillonError (core/error.h) instead when the stream
// they borrow cannot be read, with the code the commands show to the user; the other
// readers answer Damaged then, as they always did. A result made from such an error keeps
// its code (code, 0 otherwise).
#pragma once
#include <string>
#include <utility>

namespace quillon {

enum class eReadStatus { Ok, NotThisFormat, Damaged };

// What went wrong, by kind.
enum class eCause {
    None,           // nothing: Ok
    CannotOpen,     // a file (or the open document) cannot be opened, or is not a regular file
    CannotRead,     // a read failed part way
    CannotWrite,    // a file cannot be written completely, or put in its place
    NotThisFormat,  // not of the reader's format
    Damaged,        // of the format, but its records do not hold together
    TooLarge,       // beyond a limit: a picture's sides, 32-bit positions, a file's size
    Unsupported,    // sound, but of a kind this program does not handle (a texture type, several models)
    Mismatch,       // the parts do not agree with each other (file counts, layouts, sizes)
    Invalid,        // the request itself cannot be done: an invalid name, no such item, an unknown value
};

struct tReadResult {
    eReadStatus status = eReadStatus::Ok;
    std::string reason;  // empty when Ok
    eCause cause = eCause::None;
    int code = 0;  // the cQuillonError code the failure came from, or 0

    static tReadResult Ok() { return {}; }
    static tReadResult NotThisFormat(std::string why) {
        return {eReadStatus::NotThisFormat, std::move(why), eCause::NotThisFormat};
    }
    static tReadResult Damaged(std::string why) { return {eReadStatus::Damaged, std::move(why), eCause::Damaged}; }
    // A failure of the given kind (status NotThisFormat for that kind, Damaged for the others).
    static tReadResult Failed(eCause cause, std::string why) {
        if (cause == eCause::None) cause = eCause::Damaged;
        return {cause == eCause::NotThisFormat ? eReadStatus::NotThisFormat : eReadStatus::Damaged, std::move(why),
                cause};
    }
    // A raised cQuillonError's code and text.
    static tReadResult Raised(int code, std::string why, eCause cause = eCause::Damaged) {
        tReadResult r = Failed(cause, std::move(why));
        r.code = code;
        return r;
    }

    bool IsOk() const { return status == eReadStatus::Ok; }
    explicit operator bool() const { return IsOk(); }
};

}  // namespace quillon
