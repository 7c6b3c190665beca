// xmllint's verdict on a document, the yardstick of the replies' check.
#pragma once

#include <QString>

#include <string>

struct Lint {
    bool wellFormed = false;
    int line = 0; // of its first parser error
    QString output;
};

// `xmllint --noout --huge` run on `document`, written to a file as it is.
Lint xmllint(const std::string &document);
