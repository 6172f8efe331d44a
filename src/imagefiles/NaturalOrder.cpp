/*
 * Sorts file names in natural order. Where the default locale has collation rules, Qt's collator
 * in numeric mode compares them. In the C locale, compareNatural does instead. Both go through
 * std::stable_sort, so names that compare equal keep the order they came in.
 */
#include "imagefiles/NaturalOrder.h"

#include <QCollator>
#include <QLocale>
#include <QStringRef>

#include <algorithm>

namespace {

// Compares runs of ASCII digits by value, everything else by UTF-16 code
// unit; equal-valued names fall back to plain comparison so the order is total.
int compareNatural(const QString& a, const QString& b)
{
    auto isDigit = [](QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; };
    int i = 0;
    int j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            int endA = i;
            int endB = j;
            while (endA < a.size() && isDigit(a[endA]))
                ++endA;
            while (endB < b.size() && isDigit(b[endB]))
                ++endB;
            int startA = i;
            int startB = j;
            // Leading zeros are skipped but the run's last digit is kept, so "000" compares as
            // "0".
            while (startA < endA - 1 && a[startA] == QLatin1Char('0'))
                ++startA;
            while (startB < endB - 1 && b[startB] == QLatin1Char('0'))
                ++startB;
            const int lengthA = endA - startA;
            const int lengthB = endB - startB;
            // After the zeros are stripped, a longer digit run is the larger number: "9" is
            // shorter than "10", so it comes first.
            if (lengthA != lengthB)
                return lengthA < lengthB ? -1 : 1;
            // Runs of equal length compare digit by digit, which gives the same order as their
            // values.
            const int digits = QStringRef(&a, startA, lengthA).compare(QStringRef(&b, startB, lengthB));
            if (digits != 0)
                return digits;
            // Equal values such as "07" and "7" move on past both runs; their spelling is settled
            // by the plain comparison at the end.
            i = endA;
            j = endB;
            continue;
        }
        if (a[i] != b[j])
            return a[i].unicode() < b[j].unicode() ? -1 : 1;
        ++i;
        ++j;
    }
    // One name ran out first, all before it equal: the shorter name comes first.
    if (i < a.size() || j < b.size())
        return i < a.size() ? 1 : -1;
    // Names equal in natural order, such as "a01" and "a1", still get a fixed order from
    // QString::compare.
    return a.compare(b);
}

} // namespace

void sortNaturally(QStringList& names)
{
    QCollator collator;
    if (collator.locale().language() == QLocale::C) {
        // Qt's collator ignores numeric mode in the C locale.
        std::stable_sort(names.begin(), names.end(),
                         [](const QString& a, const QString& b) { return compareNatural(a, b) < 0; });
        return;
    }
    collator.setNumericMode(true);
    std::stable_sort(names.begin(), names.end(),
                     [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
}
