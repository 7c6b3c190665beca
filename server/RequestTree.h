// A request document read into a small element tree. Requests are small; the
// limits keep a hostile one from costing unbounded memory or stack.
#pragma once

#include <QString>
#include <QXmlStreamAttributes>

#include <optional>
#include <string_view>
#include <vector>

struct RequestElement {
    QString name;
    QXmlStreamAttributes attributes;
    QString text; // the element's own character data, children's excluded
    std::vector<RequestElement> children;

    const RequestElement *firstChild(QStringView childName) const;
    std::vector<const RequestElement *> childrenNamed(QStringView childName) const;
    bool hasAttribute(QStringView attributeName) const;
    QString attribute(QStringView attributeName) const;
    // A whole number from 1 to 1,000,000, or nothing.
    std::optional<int> countAttribute(QStringView attributeName) const;
    // The trimmed text of the first child so named, empty when there is none.
    QString childText(QStringView childName) const;
};

struct RequestParseResult {
    std::optional<RequestElement> root;
    QString error; // why there is no root
    bool tooComplex = false;
};

RequestParseResult parseRequest(std::string_view document);
