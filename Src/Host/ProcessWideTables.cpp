// The process-wide bitmap table, under its lock.
#include "Host/ProcessWideTables.h"

#include <map>

namespace Tesk { namespace BitmapTable {

namespace {

struct Table {
    std::mutex mLock;
    std::map<short, const char*> mNames;
};

// The function-local static is made on the first call, so a Register from another file's static
// initializer already finds it built.
Table& TheTable() {
    static Table sTable;
    return sTable;
}

} // namespace

void Register(short inID, const char* inName) {
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mLock);
    table.mNames[inID] = inName;
}

std::string Value(short inID) {
    Table& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mLock);
    const auto found = table.mNames.find(inID);
    // The text is copied while the lock is still held; a stored null must not reach std::string's
    // constructor.
    return found == table.mNames.end() || found->second == nullptr ? std::string() : std::string(found->second);
}

}} // namespace Tesk::BitmapTable
