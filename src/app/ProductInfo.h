#pragma once

#include <QString>

// Facts about the product and its vendor that the window shows: one place
// to change them for a rebranded or relocated vendor.
namespace ProductInfo {

inline QString vendorName()
{
    return QStringLiteral("Voxharbor");
}

// Opened by a click on the logo and linked from the copyright line.
inline QString vendorHomePage()
{
    return QStringLiteral("https://www.voxharbor.example/");
}

inline QString vendorHomePageLabel()
{
    return QStringLiteral("www.voxharbor.example");
}

constexpr int copyrightYear = 2026;

} // namespace ProductInfo
