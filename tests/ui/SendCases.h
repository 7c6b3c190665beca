// What both pages' send tests send: SetClientProps templates of fields of the
// widest width, as many as make 300 KB of template and 2 GiB filled, or
// exactly the bound on a request document, or a byte past it; and a catalog
// that takes a while to read.
#pragma once

#include "RequestDocuments.h"

#include <QByteArray>
#include <QTest>

namespace SendCases {

inline constexpr qsizetype kField = 1 << 16;

inline QByteArray templateOf(int fields, const QByteArray &tail)
{
    return QByteArray("%0:65536s").repeated(fields) + tail;
}

// Whether the filled template stays within the bound.
inline bool fits(int fields, const QByteArray &tail)
{
    return fields * kField + tail.size() <= kMaxRequestDocumentBytes;
}

// What the template fills to for the window `handle`.
inline QByteArray filled(int fields, const QByteArray &tail, quint32 handle)
{
    const QByteArray text = QByteArray::number(handle);
    return (QByteArray(kField - text.size(), ' ') + text).repeated(fields) + tail;
}

inline QString pastTheBoundText()
{
    return RequestDocuments::path(RequestDocuments::kSetClientProps) +
           " filled in would be larger than 64 MiB, the most a request document may hold: nothing was sent";
}

// Rows of (button, fields, tail) for a page's SetClientProps and GetMany.
inline void addRows(const QByteArray &setClientProps, const QByteArray &getMany)
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<int>("fields");
    QTest::addColumn<QByteArray>("tail");
    QTest::newRow("SetClientProps: 33,333 fields (300 KB, 2 GiB filled) refused")
        << setClientProps << 33333 << QByteArray();
    QTest::newRow("SetClientProps: 64 MiB exactly goes out whole") << setClientProps << 1024 << QByteArray();
    QTest::newRow("SetClientProps: a byte past 64 MiB refused") << setClientProps << 1024 << QByteArray("\n");
    QTest::newRow("GetMany: refused, and the order not sent either") << getMany << 33333 << QByteArray();
    QTest::newRow("GetMany: 64 MiB and the order go out whole") << getMany << 1024 << QByteArray();
}

// A ShowCatalog document of 48 MiB.
inline QByteArray largeCatalog()
{
    QByteArray catalog = "<ShowCatalog>";
    while (catalog.size() < (48 << 20))
        catalog += "<Item sku=\"4711\">catalog entry</Item>\r\n";
    return catalog + "</ShowCatalog>";
}

} // namespace SendCases
