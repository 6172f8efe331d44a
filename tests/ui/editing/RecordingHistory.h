// A HistoryCallbacks fake that records every call, for tests of the editing
// controls without a history panel.
#pragma once

#include "ui/editing/HistoryPanel.h"

#include <QString>

#include <ostream>
#include <vector>

// One recorded add or addAt call. Equality compares all five fields so a test can check a whole
// entry at once, and operator<< lets gtest print a mismatch.
struct RecordedAdd {
    int page = -1; // -1 for add, the page for addAt
    QString text;
    void* key = nullptr;
    bool close = false;
    bool merge = false;

    bool operator==(const RecordedAdd& o) const
    {
        return page == o.page && text == o.text && key == o.key && close == o.close && merge == o.merge;
    }
};

// Prints, for example, {page 2, "Tint: set", key 0x0, close}. The page appears only when it is not
// negative; close and merge appear only when true.
inline std::ostream& operator<<(std::ostream& os, const RecordedAdd& a)
{
    os << "{";
    if (a.page >= 0)
        os << "page " << a.page << ", ";
    return os << '"' << a.text.toStdString() << "\", key " << a.key << (a.close ? ", close" : "")
              << (a.merge ? ", merge" : "") << "}";
}

// The lambdas returned by callbacks capture this, so a RecordingHistory must outlive every copy of
// the callbacks it hands out.
class RecordingHistory {
public:
    std::vector<RecordedAdd> adds;
    int resetKeys = 0;
    int undos = 0;
    int redos = 0;

    HistoryCallbacks callbacks()
    {
        HistoryCallbacks c;
        c.add = [this](const QString& text, void* key, bool close, bool merge) {
            adds.push_back({-1, text, key, close, merge});
        };
        c.addAt = [this](int page, const QString& text, void* key, bool close, bool merge) {
            adds.push_back({page, text, key, close, merge});
        };
        c.resetKey = [this] { ++resetKeys; };
        c.undo = [this] { ++undos; };
        c.redo = [this] { ++redos; };
        return c;
    }

    // Empties the adds and sets all three counters back to 0, so one recorder can be reused
    // between steps.
    void clear()
    {
        adds.clear();
        resetKeys = undos = redos = 0;
    }
};
