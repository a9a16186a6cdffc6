// Another program reading a library, where no sqlite3 shell is at hand (Windows): opens the database
// named by the first argument, takes a read transaction and prints "held" once its shared lock is
// taken, then holds it for the milliseconds of the second argument or until its input ends.
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return 1;
    sqlite3_busy_timeout(db, 10000);
    if (sqlite3_exec(db, "BEGIN; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr) != SQLITE_OK)
        return 1;
    std::printf("held\n");
    std::fflush(stdout);
    std::mutex mutex;
    std::condition_variable ended;
    bool inputClosed = false;
    std::thread([&] {
        while (std::fgetc(stdin) != EOF) {
        }
        std::lock_guard lock(mutex);
        inputClosed = true;
        ended.notify_all();
    }).detach();
    {
        std::unique_lock lock(mutex);
        ended.wait_for(lock, std::chrono::milliseconds(std::atoi(argv[2])), [&] { return inputClosed; });
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    std::fflush(stdout);
    std::_Exit(0);
}
