/*
 * Turns tone curves and LCH point lists into evenly spaced float samples. Tone curves are cleaned
 * by sanitizedCurve, fitted with a natural cubic spline and evaluated at n points. Point lists are
 * cleaned, sorted and scaled onto a fine grid of m = 4n positions. They are then expanded into
 * peak and foot knots, either wrapping or clamped at the ends, smoothed over equal cells with a
 * raised-cosine kernel, and mapped back onto n cells by interpolatePointProfile. The fill
 * functions copy either result into a strided caller buffer, and no state is kept between calls.
 */
#include "presets/CurveSampling.h"

#include <algorithm>
#include <cmath>

namespace {

// Float clamp, used for the radius of points.
float clampToUnit(float v)
{
    // Written so that NaN maps to 0 rather than passing through.
    return v > 1.f ? 1.f : (v >= 0.f ? v : 0.f);
}

// Same clamp for doubles; NaN again ends at 0 because both comparisons are false.
double clampToUnit(double v)
{
    return v > 1.0 ? 1.0 : (v >= 0.0 ? v : 0.0);
}

// Control points the spline can take: finite, inside the unit square, sorted,
// and no two closer in x than 1e-12 (a zero-width interval divides by zero).
CurvePoints sanitizedCurve(const CurvePoints& input)
{
    CurvePoints points;
    points.reserve(input.size());
    // Non-finite points are dropped before the clamp, so no NaN becomes a point at 0.
    for (const QPointF& p : input)
        if (std::isfinite(p.x()) && std::isfinite(p.y()))
            points.append(QPointF(clampToUnit(p.x()), clampToUnit(p.y())));
    // A stable sort keeps points of equal x in input order, so the merge below sees them side by
    // side.
    std::stable_sort(points.begin(), points.end(), [](const QPointF& a, const QPointF& b) { return a.x() < b.x(); });

    CurvePoints merged;
    merged.reserve(points.size());
    int i = 0;
    // Each run starting at points[i] takes every following point within 1e-12 of its first x,
    // keeps that x and takes the mean y of the run; for example (0.5, 0.2) and (0.5, 0.4) become
    // (0.5, 0.3).
    while (i < points.size()) {
        int end = i + 1;
        double sumY = points[i].y();
        while (end < points.size() && points[end].x() - points[i].x() <= 1e-12)
            sumY += points[end++].y();
        merged.append(QPointF(points[i].x(), sumY / (end - i)));
        i = end;
    }
    return merged;
}

// y beyond this would overflow the single-precision blend (and then 0 x inf
// gives NaN); the editors keep y within -1..1.
constexpr double kMaxPointHeight = 1e30;

// Keeps finite points only; x and radius are clamped to 0..1, while y is only bounded to
// ±kMaxPointHeight, so heights outside 0..1 survive.
PointList sanitizedPoints(const PointList& input)
{
    PointList points;
    points.reserve(input.size());
    for (const PointLCH& p : input) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.radius))
            continue;
        PointLCH q;
        q.x = clampToUnit(p.x);
        q.y = std::max(-kMaxPointHeight, std::min(p.y, kMaxPointHeight));
        q.radius = clampToUnit(p.radius);
        points.append(q);
    }
    return points;
}

// Rounding through float makes each knot coordinate a single-precision value, matching the feet
// that the expanders also round, so their < comparisons agree.
PointKnot knot(double x, double y, bool foot)
{
    return PointKnot{double(float(x)), double(float(y)), foot};
}

// Stable, so knots with equal x keep the order in which they were pushed.
void sortKnots(std::vector<PointKnot>& knots)
{
    std::stable_sort(knots.begin(), knots.end(), [](const PointKnot& a, const PointKnot& b) { return a.x < b.x; });
}

} // namespace

std::vector<float> sampleCurve(CurvePoints input, int n)
{
    // A negative n gives an empty vector.
    std::vector<float> samples(std::max(n, 0));
    if (n <= 0)
        return samples;
    // With n = 5, xStep is 0.25 and the samples sit at x = 0, 0.25, 0.5, 0.75, 1; n = 1 gives one
    // sample at x = 0.
    const float xStep = n > 1 ? 1.0f / float(n - 1) : 0.f;

    const CurvePoints points = sanitizedCurve(input);
    const int count = points.size();
    // A single surviving point also lands here: n = 3 gives 0, 0.5, 1 whatever that point was.
    if (count < 2) {
        // Nothing to bend the curve with: the identity.
        for (int i = 0; i < n; ++i)
            samples[i] = float(i) * xStep;
        return samples;
    }

    // Copies to double arrays so interval widths below are taken in double precision before
    // narrowing to float.
    std::vector<double> x(count), y(count);
    for (int k = 0; k < count; ++k) {
        x[k] = points[k].x();
        y[k] = points[k].y();
    }

    // Second derivatives of the natural cubic spline.
    std::vector<float> y2(count, 0.f), u(count, 0.f);
    // Forward sweep of the tridiagonal system: y2 holds the elimination factors and u the reduced
    // right-hand sides, with y2[0] = u[0] = 0 as the natural (zero curvature) left end. No width
    // is zero, because sanitizedCurve merged points closer than 1e-12.
    for (int k = 1; k < count - 1; ++k) {
        const float sig = float((x[k] - x[k - 1]) / (x[k + 1] - x[k - 1]));
        const float p = sig * y2[k - 1] + 2.f;
        y2[k] = (sig - 1.f) / p;
        const float slopeRight = float((y[k + 1] - y[k]) / (x[k + 1] - x[k]));
        const float slopeLeft = float((y[k] - y[k - 1]) / (x[k] - x[k - 1]));
        u[k] = (6.f * (slopeRight - slopeLeft) / float(x[k + 1] - x[k - 1]) - sig * u[k - 1]) / p;
    }
    // Zero curvature at the right end, then back substitution turns the factors into second
    // derivatives; with only two points every y2 stays 0 and the curve is the straight line
    // between them.
    y2[count - 1] = 0.f;
    for (int k = count - 2; k >= 0; --k)
        y2[k] = y2[k] * y2[k + 1] + u[k];

    const float firstX = float(x[0]);
    const float lastX = float(x[count - 1]);
    for (int i = 0; i < n; ++i) {
        const float xs = float(i) * xStep;
        // Outside the first and last x the curve is flat at the end point's y, which
        // sanitizedCurve already put in 0..1.
        if (xs < firstX) {
            samples[i] = float(y[0]);
            continue;
        }
        if (xs > lastX) {
            samples[i] = float(y[count - 1]);
            continue;
        }
        // Binary search for the interval with x[lo] <= xs < x[hi]; xs equal to the last x ends in
        // the final interval, with lo = count - 2.
        int lo = 0, hi = count - 1;
        while (hi - lo > 1) {
            const int mid = (hi + lo) / 2;
            if (x[mid] > xs)
                hi = mid;
            else
                lo = mid;
        }
        // Cubic spline form: a and b are the linear weights of the two ends and sum to 1, and the
        // y2 terms add the bend scaled by h squared over 6 (0.16666667).
        const float h = float(x[hi] - x[lo]);
        const float a = float((x[hi] - xs) / (x[hi] - x[lo]));
        const float b = float((xs - x[lo]) / (x[hi] - x[lo]));
        const float v = a * float(y[lo]) + b * float(y[hi])
            + ((a * a * a - a) * y2[lo] + (b * b * b - b) * y2[hi]) * (h * h) * 0.16666667f;
        // The spline can overshoot between points, so each sample is clamped back into 0..1.
        samples[i] = clampToUnit(v);
    }
    return samples;
}

// Periodic expansion: for each point in x order a peak knot, then two feet at height 0 where its
// right flank ends before the next point's left flank starts. After the last point the next flank
// is the first point's, moved on by m, and a closing peak at first x + m repeats the first height.
// Example: m = 40 and one point at 19.5 with half-width about 5.85 give knots 19.5, 25.35, 53.65,
// 59.5.
std::vector<PointKnot> expandPointProfile(const PointList& points, int m)
{
    std::vector<PointKnot> knots;
    const int n = points.size();
    if (n == 0)
        return knots;
    knots.reserve(3 * n + 1);
    const double closingFootX = double(float(points[0].x - points[0].radius + m));
    for (int i = 0; i < n; ++i) {
        const PointLCH& p = points[i];
        knots.push_back(knot(p.x, p.y, false));
        const double rightFoot = double(float(p.x + p.radius));
        const double nextLeftFoot = i + 1 < n ? double(float(points[i + 1].x - points[i + 1].radius)) : closingFootX;
        // Overlapping flanks join the two peaks directly.
        if (rightFoot < nextLeftFoot) {
            // Feet are floored at 0, so a flank reaching below the start of the axis gives no
            // negative position.
            knots.push_back(knot(std::max(rightFoot, 0.0), 0.0, true));
            knots.push_back(knot(std::max(nextLeftFoot, 0.0), 0.0, true));
        }
    }
    knots.push_back(knot(points[0].x + m, points[0].y, false));
    sortKnots(knots);
    return knots;
}

// Clamped expansion: each point gives a left foot, its peak and a right foot, all kept within
// 0..m-1, and a peak at 0 or at m-1 gets no foot on that side. Knots (0, 0) and (m-1, 0) are added
// where nothing already reaches an end, so the profile falls to 0 at both ends instead of
// wrapping.
std::vector<PointKnot> expandPointProfileClamped(const PointList& points, int m)
{
    const double end = double(float(m - 1));
    std::vector<PointKnot> knots;
    knots.reserve(3 * points.size() + 2);
    for (const PointLCH& p : points) {
        const PointKnot peak = knot(p.x, p.y, false);
        if (peak.x > 0.0)
            knots.push_back(knot(std::max(double(float(p.x - p.radius)), 0.0), 0.0, true));
        knots.push_back(peak);
        if (peak.x < end)
            knots.push_back(knot(std::min(double(float(p.x + p.radius)), end), 0.0, true));
    }
    // An empty list also gets both end knots: the front one here and the back one below.
    if (knots.empty() || knots.front().x > 0.0)
        knots.insert(knots.begin(), PointKnot{0.0, 0.0, false});
    if (knots.back().x < end)
        knots.push_back(PointKnot{end, 0.0, false});

    // A right foot followed by the next point's left foot: keep the pair only
    // when the flanks do not overlap, so overlapping bumps join peak to peak.
    const int k = int(knots.size());
    std::vector<PointKnot> kept;
    kept.reserve(k);
    kept.push_back(knots.front());
    int i = 1;
    // Scans the inner knots; the first and last are copied outside the loop. Two feet in a row can
    // only be one point's right foot followed by the next point's left foot.
    while (i < k - 1) {
        if (!knots[i].foot || !knots[i + 1].foot) {
            kept.push_back(knots[i]);
            i += 1;
            continue;
        }
        // Flanks that do not overlap keep both feet, except that a last knot is left to the append
        // after the loop; overlapping flanks drop both feet. Example: a right foot at 30 followed
        // by a left foot at 25 are both dropped.
        if (knots[i].x < knots[i + 1].x) {
            kept.push_back(knots[i]);
            if (i + 1 < k - 1)
                kept.push_back(knots[i + 1]);
        }
        i += 2;
    }
    // With a single knot the front already is the back.
    if (k > 1)
        kept.push_back(knots.back());
    // Feet of wide bumps can lie beyond neighbouring peaks, so the kept knots are sorted by x.
    sortKnots(kept);
    return kept;
}

// Treats the k knot heights as a row of k equal cells of q = m/k fine positions and blends
// neighbouring cells with weights cos(πd) + 1, which are 2 at a cell centre and 0 one cell away.
// Knot x is not used here; interpolatePointProfile places knot u at profile position u·q. Example:
// m = 40 and k = 4 give q = 10 and a shift of 5.
std::vector<float> smoothPointProfile(const std::vector<PointKnot>& knots, int m)
{
    const int k = int(knots.size());
    std::vector<float> profile(std::max(m, 0), 0.f);
    if (k == 0 || m <= 0)
        return profile;
    const float q = float(m) / float(k);
    const float invQ = 1.f / q;
    const int shift = m / (2 * k);
    constexpr float pi = 3.1415927f;
    for (int u = 0; u < m; ++u) {
        const float c = (float(u) + 0.5f) * invQ;
        float weightSum = 0.f, valueSum = 0.f;
        // Only cells within one cell width of c carry weight; j can reach -1 or k, and these wrap
        // to the last and first knot because the profile is treated as periodic.
        const int first = int(std::floor(c - 1.f));
        const int last = int(std::ceil(c + 1.f));
        for (int j = first; j <= last; ++j) {
            const float d = c - float(j) - 0.5f;
            if (d < -1.f || d > 1.f)
                continue;
            const float w = std::cos(d * pi) + 1.f;
            const int index = j < 0 ? k - 1 : (j >= k ? 0 : j);
            weightSum += w;
            valueSum += w * float(knots[index].y);
        }
        // Writing to u - shift, half a cell back and wrapped, moves each cell's centre near the
        // cell's start, so knot u's height peaks near profile position u·q.
        int target = u - shift;
        if (target < 0)
            target += m;
        profile[target] = weightSum > 0.f ? valueSum / weightSum : 0.f;
    }
    return profile;
}

// Maps the profile back onto the fine x axis and keeps one value per 4 fine positions, m/4 = n
// samples in all. Between knots u and u+1 at fine positions a and b, position g reads the profile
// at t = u·q + (g - a)·q/(b - a), linearly between neighbours with wraparound. Example: q = 10, a
// = 19, b = 25 and g = 23 give t = 10u + 6.67.
std::vector<float> interpolatePointProfile(const std::vector<float>& profile, const std::vector<PointKnot>& knots)
{
    const int m = int(profile.size());
    const int k = int(knots.size());
    std::vector<float> result(m / 4, 0.f);
    if (m < 4 || k == 0)
        return result;
    const float q = float(m) / float(k);
    for (int u = 0; u + 1 < k; ++u) {
        // Positions are truncated to whole fine positions; g % m folds knots beyond m, such as the
        // periodic closing knot at 59.5 with m = 40, back onto cell (59 % 40) / 4 = 4.
        const int a = int(knots[u].x);
        const int b = int(knots[u + 1].x);
        // Two knots in the same fine position give step 0, so the loop writes the profile value at
        // u·q once.
        const float step = b - a >= 1 ? q / float(b - a) : 0.f;
        // Stepping by 4 writes about one fine position per output cell, each into cell (g % m) /
        // 4.
        for (int g = a; g <= b; g += 4) {
            const float t = float(g - a) * step + float(u) * q;
            const int ti = int(t);
            const float f = t - float(ti);
            result[(g % m) / 4] = (1.f - f) * profile[ti % m] + f * profile[(ti + 1) % m];
        }
    }
    // Every knot's cell holds exactly that knot's height.
    for (const PointKnot& kn : knots)
        result[(int(kn.x) % m) / 4] = float(kn.y);
    return result;
}

// Shared path of the two point samplers: clean, sort by x, scale to the fine grid, expand, smooth,
// then interpolate down to n values.
std::vector<float> samplePointCurve(PointList input, int n, bool clamped)
{
    if (n <= 0)
        return {};
    PointList points = sanitizedPoints(input);
    if (points.isEmpty())
        points.append(PointLCH{0.0, 0.0, 0.3f});
    std::stable_sort(points.begin(), points.end(), [](const PointLCH& a, const PointLCH& b) { return a.x < b.x; });

    // Example: n = 10 gives m = 40, and a point at x = 0.5 with radius 0.3 moves to 19.5 with a
    // half-width of 39 × 0.3 × 0.5000025, about 5.85; radii below 0.02 are raised to 0.02 first.
    const int m = 4 * n;
    for (PointLCH& p : points) {
        p.x = p.x * double(m - 1);
        p.radius = float(m - 1) * std::max(p.radius, 0.02f) * 0.5000025f;
    }
    const std::vector<PointKnot> knots = clamped ? expandPointProfileClamped(points, m) : expandPointProfile(points, m);
    return interpolatePointProfile(smoothPointProfile(knots, m), knots);
}

std::vector<float> samplePoints(PointList points, int n)
{
    return samplePointCurve(std::move(points), n, false);
}

std::vector<float> samplePointsClamped(PointList points, int n)
{
    return samplePointCurve(std::move(points), n, true);
}

// n <= 0 writes nothing because the sample vector is then empty; otherwise the buffer must hold (n
// - 1)·stride + 1 floats.
void fillCurveTable(const CurvePoints& points, float* destination, int n, int stride)
{
    const std::vector<float> samples = sampleCurve(points, n);
    for (int i = 0; i < int(samples.size()); ++i)
        destination[i * stride] = samples[i];
}

void fillPointTable(const PointList& points, float* destination, int n, int stride)
{
    const std::vector<float> samples = samplePoints(points, n);
    for (int i = 0; i < int(samples.size()); ++i)
        destination[i * stride] = samples[i];
}

void fillPointTableClamped(const PointList& points, float* destination, int n, int stride)
{
    const std::vector<float> samples = samplePointsClamped(points, n);
    for (int i = 0; i < int(samples.size()); ++i)
        destination[i * stride] = samples[i];
}
