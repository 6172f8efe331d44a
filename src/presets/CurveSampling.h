// Sampling of tone curves and LCH point lists into float tables.
//
// Pure and reentrant: the points are taken by value, results are new tables,
// nothing is cached, so many samplings may run at once on pool threads.
//
// Degenerate input never yields NaN or reads out of range: a tone curve with
// fewer than two points samples as the identity, points with equal x are
// merged (their mean y), coordinates are clamped into 0..1 and non-finite
// points are dropped.
#pragma once

#include "presets/Preset.h"

#include <vector>

// Natural cubic spline through the points sorted by x, sampled at
// x = i / (n - 1), i = 0..n-1: the end points' y outside them, clamped to 0..1
// between them. n >= 2.
std::vector<float> sampleCurve(CurvePoints points, int n);

// Each point is a bump of height y centred on x whose flanks fall to 0 over
// half its radius; bumps join with a cosine ease. Periodic (the axis wraps, as
// for hue) or clamped (falls to 0 at both ends, as for luminance). n >= 1. An
// empty list samples as the single point (0, 0, 0.3), that is all zeros.
std::vector<float> samplePointCurve(PointList points, int n, bool clamped);
std::vector<float> samplePoints(PointList points, int n);        // periodic
std::vector<float> samplePointsClamped(PointList points, int n); // clamped

// Write sample i to destination[i * stride], i = 0..n-1.
void fillCurveTable(const CurvePoints& points, float* destination, int n, int stride);
void fillPointTable(const PointList& points, float* destination, int n, int stride);
void fillPointTableClamped(const PointList& points, float* destination, int n, int stride);

// The steps of samplePointCurve, on points already scaled to the fine grid
// of m = 4n positions (x in 0..m-1, radius in fine positions).
struct PointKnot {
    double x = 0.0; // always a value rounded to single precision
    double y = 0.0;
    bool foot = false;
};
std::vector<PointKnot> expandPointProfile(const PointList& scaledPoints, int m);
std::vector<PointKnot> expandPointProfileClamped(const PointList& scaledPoints, int m);
std::vector<float> smoothPointProfile(const std::vector<PointKnot>& knots, int m);
std::vector<float> interpolatePointProfile(const std::vector<float>& profile, const std::vector<PointKnot>& knots);
