// Keeping the words of the libraries the programs read through off the
// console: the readers report failures through their own texts.
#pragma once

// While an instance lives, Qt messages emitted on its thread are dropped: the
// image reader's plugins pass their libraries' diagnostics (libpng's
// "libpng error: ...") to qWarning. Messages of other threads, and of this
// thread outside the scope, go to the handler installed before, so the
// program's own diagnostics and real faults elsewhere still show. Scopes may
// nest and run on several threads at once.
class QuietLibraryMessages {
public:
    QuietLibraryMessages();
    ~QuietLibraryMessages();
    QuietLibraryMessages(const QuietLibraryMessages&) = delete;
    QuietLibraryMessages& operator=(const QuietLibraryMessages&) = delete;
};
