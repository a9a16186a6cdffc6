#pragma once
// Objects a thread keeps for itself to save work (scratch buffers, small caches): made on a thread's
// first use, reached through a pointer in thread-local storage, and deleted when the thread ends by the
// system's own clean-up of that thread (a POSIX key's destructor; a Windows fiber-local slot's callback),
// which hands the object over without reading thread-local storage. A thread_local with a destructor is
// not safe in this program: MinGW's emulated TLS may release a thread's storage before that thread's
// thread_local destructors run, and the destructor then reads freed memory.

namespace PerThread {

namespace detail {
// Calls destroy(object) when the calling thread ends. Objects of the main thread may live until the process ends.
void destroyAtThreadExit(void* object, void (*destroy)(void*));
} // namespace detail

// The calling thread's T, made on first use. Each use takes a type of its own (T is the key), and T must
// not call back into this thread's other per-thread objects from its destructor.
template <typename T> T& get()
{
    thread_local T* mine = nullptr;
    if (!mine) [[unlikely]] {
        mine = new T();
        detail::destroyAtThreadExit(mine, [](void* object) { delete static_cast<T*>(object); });
    }
    return *mine;
}

} // namespace PerThread
