#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

// Another program's request for a selection this program holds, answered
// beside the window: the bytes are made and sent on a thread and an X
// connection of their own, in INCR pieces, so that a gigabyte taken never
// blocks the window's thread, which only hands the request over. Qt would make
// the whole answer on that thread and write it there in pieces of up to
// sixteen megabytes.
//
// A text offered here answers the targets UTF8_STRING, text/plain and
// text/plain;charset=utf-8 as UTF-8, STRING and TEXT as Latin-1 (type STRING);
// TARGETS and TIMESTAMP stay Qt's, and any other target (MULTIPLE among them)
// is refused. Only on X11; elsewhere offering does nothing.
namespace SelectionAnswers {

enum class Selection { Clipboard, Primary };
enum class Encoding { Utf8, Latin1 };

// The bytes of one answer, made a piece at a time on the answering thread.
class Bytes {
public:
    virtual ~Bytes() = default;
    // At most all the bytes the pieces come to: what INCR announces, which
    // may be less than what follows.
    virtual quint64 leastSize() const = 0;
    // The next piece, at most `limit` bytes, into `piece`; false once every
    // byte has been given.
    virtual bool next(QByteArray &piece, qsizetype limit) = 0;
};

// Makes an answer's bytes, on the window's thread, when a request comes; null
// leaves the request to Qt (a text short enough for it to answer at once).
using Maker = std::function<std::unique_ptr<Bytes>(Encoding)>;

// From now until withdraw(selection, owner), requests for the selection's text
// go to `maker`; a later offer replaces it. Answers under way go on after
// either: what they send was made when their request came.
void offer(Selection selection, const void *owner, Maker maker);
// Ends `owner`'s offer; an offer made since by another stays.
void withdraw(Selection selection, const void *owner);

// Answers still being sent, for the record.
int answersUnderWay();

} // namespace SelectionAnswers
