#include "core/per_thread.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace PerThread::detail {
namespace {

// The objects of one thread, newest first; the slot of the thread holds the newest.
struct Held {
    void* object;
    void (*destroy)(void*);
    Held* next;
};

void destroyAll(void* newest)
{
    for (Held* held = static_cast<Held*>(newest); held != nullptr;) {
        Held* const next = held->next;
        held->destroy(held->object);
        delete held;
        held = next;
    }
}

#ifdef _WIN32
// A fiber-local slot's callback runs when each thread ends, however the thread was started.
void WINAPI destroyAllOfThread(void* newest)
{
    destroyAll(newest);
}

struct Slot {
    DWORD index = FlsAlloc(&destroyAllOfThread);
    bool valid() const { return index != FLS_OUT_OF_INDEXES; }
    Held* newest() const { return static_cast<Held*>(FlsGetValue(index)); }
    bool setNewest(Held* held) const { return FlsSetValue(index, held) != 0; }
};
#else
struct Slot {
    pthread_key_t key{};
    bool made = pthread_key_create(&key, &destroyAll) == 0;
    bool valid() const { return made; }
    Held* newest() const { return static_cast<Held*>(pthread_getspecific(key)); }
    bool setNewest(Held* held) const { return pthread_setspecific(key, held) == 0; }
};
#endif

const Slot& slot()
{
    static const Slot s;
    return s;
}

} // namespace

void destroyAtThreadExit(void* object, void (*destroy)(void*))
{
    // Without a slot (the system has none left) the object is kept until the process ends.
    const Slot& s = slot();
    if (!s.valid())
        return;
    Held* const held = new Held{object, destroy, s.newest()};
    if (!s.setNewest(held))
        delete held;
}

} // namespace PerThread::detail
