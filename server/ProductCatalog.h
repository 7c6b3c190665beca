// The sample server's small, fixed product range.
#pragma once

#include <QString>

#include <span>

struct Product {
    const char *id;
    const char *name;
    const char *category;
    int priceCents; // EUR
    int inStock;
};

namespace ProductCatalog {

inline constexpr const char *kCurrency = "EUR";

std::span<const Product> all();
const Product *find(const QString &id);

// Volume discount in percent for an order of `quantity` units.
int discountPercent(int quantity);

// "12.90" for 1290.
QString formatCents(qint64 cents);

} // namespace ProductCatalog
