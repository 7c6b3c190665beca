/*
 * A fixed table of six products, with lookup by exact id, volume discounts, and cents formatted as
 * a decimal amount.
 */
#include "ProductCatalog.h"

#include <array>

namespace ProductCatalog {

namespace {

constexpr std::array<Product, 6> kProducts = {{
    {"P-1001", "Ballpoint pen, blue, box of 50", "Office", 1290, 340},
    {"P-1002", "Copy paper A4, 500 sheets", "Office", 475, 1200},
    {"P-2001", "USB-C docking station", "Hardware", 14900, 18},
    {"P-2002", "27-inch monitor", "Hardware", 28900, 0},
    {"P-3001", "Ergonomic office chair", "Furniture", 21950, 7},
    {"P-3002", "Height-adjustable desk", "Furniture", 48900, 3},
}};

} // namespace

std::span<const Product> all()
{
    return kProducts;
}

const Product *find(const QString &id)
{
    for (const Product &product : kProducts) {
        // The match is case-sensitive; an unknown id yields nullptr.
        if (id == QLatin1String(product.id))
            return &product;
    }
    return nullptr;
}

int discountPercent(int quantity)
{
    // The thresholds are inclusive: 19 units get 0, 20 get 5, and 100 get 10.
    if (quantity >= 100)
        return 10;
    if (quantity >= 20)
        return 5;
    return 0;
}

QString formatCents(qint64 cents)
{
    // -1205 becomes "-12.05"; the cents are padded to two digits, so 7 becomes "0.07".
    const QString sign = cents < 0 ? QStringLiteral("-") : QString();
    const qint64 magnitude = cents < 0 ? -cents : cents;
    return sign + QString::number(magnitude / 100) + QLatin1Char('.') +
           QStringLiteral("%1").arg(magnitude % 100, 2, 10, QLatin1Char('0'));
}

} // namespace ProductCatalog
