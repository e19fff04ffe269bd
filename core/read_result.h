// tReadResult: how a read of a file's bytes went, the one result every reader returns.
//
// Ok: the bytes were taken. NotThisFormat: they are not of the reader's format (an archive
// that does not begin with "AFS"); nothing was taken. Damaged: they claim to be of it but
// do not hold together (a table that runs past the end, a record cut short); the reader
// keeps what it says it keeps then (nothing, or what came before the damage), and reason
// says what is wrong. A reader that opens a file of its own also answers Damaged when the
// file cannot be opened or read.
//
// The archive and XPR readers raise cQuillonError (core/error.h) instead when the stream
// they borrow cannot be read, with the code the commands show to the user; the other
// readers answer Damaged then, as they always did.
#pragma once
#include <string>
#include <utility>

namespace quillon {

enum class eReadStatus { Ok, NotThisFormat, Damaged };

struct tReadResult {
    eReadStatus status = eReadStatus::Ok;
    std::string reason;  // empty when Ok

    static tReadResult Ok() { return {}; }
    static tReadResult NotThisFormat(std::string why) { return {eReadStatus::NotThisFormat, std::move(why)}; }
    static tReadResult Damaged(std::string why) { return {eReadStatus::Damaged, std::move(why)}; }

    bool IsOk() const { return status == eReadStatus::Ok; }
    explicit operator bool() const { return IsOk(); }
};

}  // namespace quillon
