// Geometry shared by the point charts (tone curves and LCH charts).
#pragma once

#include <QRect>

#include <cmath>
#include <cstdlib>

namespace ChartGeometry {

// Stored lists may hold anything a file held; positions come from finite,
// bounded values so that no conversion to int overflows.
inline double finiteClamped(double v, double low, double high)
{
    if (!(v >= low))
        return std::isnan(v) ? 0.0 : low;
    return v > high ? high : v;
}

// Where a press or hover takes the point drawn at p: the same in every chart,
// so that points are grabbed alike.
inline QRect hitBoxAround(QPoint p) { return QRect(p.x() - 6, p.y() - 5, 12, 12); }

// The index of the point drawn nearest to x horizontally, the first of
// equals; list must not be empty.
template <class List, class XOf>
int nearestInX(const List& list, int x, XOf xOf)
{
    int nearest = 0;
    int nearestDistance = std::abs(xOf(list.at(0)) - x);
    for (int i = 1; i < int(list.size()); ++i) {
        const int distance = std::abs(xOf(list.at(i)) - x);
        if (distance < nearestDistance) {
            nearest = i;
            nearestDistance = distance;
        }
    }
    return nearest;
}

} // namespace ChartGeometry
