#include "imagefiles/LibraryMessages.h"

#include <QtGlobal>

#include <mutex>

namespace {

thread_local int quietDepth = 0;

// The filter is installed while any thread is inside a scope; the handler it
// replaced gets every message it lets through and is put back by the last
// scope to end.
std::mutex filterMutex;
int threadsInside = 0;
QtMessageHandler handlerBefore = nullptr;
// Set when a handler installed during a scope chains to the filter: it then
// stays in the chain for good, and is not installed over that handler again.
bool filterKeptInChain = false;

void filterLibraryMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (quietDepth > 0)
        return;
    QtMessageHandler next;
    {
        std::lock_guard<std::mutex> lock(filterMutex);
        next = handlerBefore;
    }
    if (next)
        next(type, context, message);
}

}  // namespace

QuietLibraryMessages::QuietLibraryMessages()
{
    if (quietDepth++ > 0)
        return;
    std::lock_guard<std::mutex> lock(filterMutex);
    if (threadsInside++ == 0 && !filterKeptInChain)
        handlerBefore = qInstallMessageHandler(filterLibraryMessages);
}

QuietLibraryMessages::~QuietLibraryMessages()
{
    if (--quietDepth > 0)
        return;
    std::lock_guard<std::mutex> lock(filterMutex);
    if (--threadsInside == 0 && !filterKeptInChain) {
        const QtMessageHandler current = qInstallMessageHandler(handlerBefore);
        // A handler installed meanwhile chains to the filter: it stays.
        if (current != filterLibraryMessages) {
            qInstallMessageHandler(current);
            filterKeptInChain = true;
        }
    }
}
