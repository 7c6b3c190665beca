#pragma once

#include <QByteArray>
#include <QString>

// The sample request documents, one file per action, in the fixed folder
// ~/XMLDocs/ (the home directory stands in for the system drive).
namespace RequestDocuments {

inline constexpr char kShowCatalog[] = "showCatalog.xml";
inline constexpr char kShowPnA[] = "ShowPnA.xml";
inline constexpr char kCreateOrder[] = "createOrder.xml";
inline constexpr char kGetProdQuote[] = "GetProdQuote.xml";
inline constexpr char kSetClientProps[] = "SetClientProps.xml";

// "~/XMLDocs/" with the home directory spelled out, ending in a slash.
QString folder();

// The full path of one of the files above.
QString path(const char *fileName);

// What each request button of both pages sends.
enum class Request { SetClientProps, ShowCatalog, ShowPnA, CreateOrder, GetProdQuote };

// What GetMany sends on either page: the filled client properties, then the
// order, one right after the other.
inline constexpr Request kGetMany[] = {Request::SetClientProps, Request::CreateOrder};

// The file a request's text comes from.
const char *fileOf(Request request);
// The request's name, as the history of replies lists what was sent.
const char *nameOf(Request request);

// The text a request button sends: the client-properties template filled with
// `ownHandle`, or the request's document as it is.
QByteArray textOf(Request request, quint32 ownHandle);

} // namespace RequestDocuments

// The most a request document may hold: the client library's own bound on one
// message, so nothing is read that could not be sent.
inline constexpr qint64 kMaxRequestDocumentBytes = 64 * 1024 * 1024;

// The whole content of the regular file at `path` (a symbolic link to one
// counts), bytes unchanged. Never blocks on what is not a regular file: a FIFO,
// a device, a socket or a folder raises QuilletError "Cannot open file <path>",
// as does a file that can't be opened. A file larger than
// kMaxRequestDocumentBytes, or one that grows past it while being read, raises
// QuilletError naming the file and the bound.
QByteArray LoadRequestDocument(const QString &path);

// The client-properties request for the window whose native handle is `handle`:
// the SetClientProps template with the handle, in unsigned decimal, in place of
// its string directive. A template that would fill to more than
// kMaxRequestDocumentBytes raises QuilletError naming the file and the bound;
// no more than that is ever built.
QByteArray FillClientProps(quint32 handle);
