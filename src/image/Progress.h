// Progress of a long job: a float from 0 to 1 that a window polls while the
// job's threads add fixed steps to it.
#pragma once

// Adds step to *progress as one atomic read-modify-write (several pool
// workers may add at once, and a window reads it meanwhile); a null target
// counts nothing. The target stays a plain float so windows own it as such.
inline void addProgress(float* progress, float step)
{
    if (!progress)
        return;
    float old;
    __atomic_load(progress, &old, __ATOMIC_RELAXED);
    float updated;
    do {
        updated = old + step;
    } while (!__atomic_compare_exchange(progress, &old, &updated, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
}

// Reads a progress value that other threads add to.
inline float readProgress(const float* progress)
{
    float value;
    __atomic_load(progress, &value, __ATOMIC_RELAXED);
    return value;
}
