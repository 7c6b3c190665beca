// Turns one request document into its reply document.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <string_view>

struct Answer {
    QByteArray document; // the reply's root element
    QString requestName; // the request's root name, empty when unreadable
    QString replyName;   // the reply's root name
};

class RequestHandler {
public:
    Answer answer(std::string_view request);
    // For a request that was dropped for its length before it could be read.
    Answer tooLong(std::size_t bytes) const;
    // For a request that is not in UTF-8 but in `encoding`.
    Answer unreadable(const QString &encoding) const;

private:
    int m_nextOrderNumber = 100001;
    int m_nextQuoteNumber = 5001;
};
