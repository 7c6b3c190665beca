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

} // namespace RequestDocuments

// The whole content of the file at `path`, bytes unchanged. Raises QuilletError
// "Cannot open file <path>" when it can't be opened.
QByteArray LoadRequestDocument(const QString &path);

// The client-properties request for the window whose native handle is `handle`:
// the SetClientProps template with the handle, in unsigned decimal, in place of
// its string directive.
QByteArray FillClientProps(quint32 handle);
