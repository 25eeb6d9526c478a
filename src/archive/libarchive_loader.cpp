// SPDX-License-Identifier: MIT
#include "archive/libarchive_loader.h"

#include <dlfcn.h>

#include <map>
#include <memory>
#include <mutex>

namespace quibo {
namespace {

// Loads a libarchive shared library at run time and resolves its functions into one table of
// pointers. Load returns either a complete table or a reason, since the first missing function
// ends it with the table dropped. LoadLibArchive keeps each outcome in a map by file name,
// failures included, so a name that failed is not tried again.
struct Loaded {
    std::unique_ptr<LibArchive> functions;  // nothing when loading failed
    std::string why;
};

Loaded Load(const char* file) {
    Loaded loaded;
    // Never closed: the functions stay valid for the life of the program.
    void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        // dlerror can return null, which must not reach a std::string, so the file name stands in.
        const char* error = dlerror();
        loaded.why = error != nullptr ? error : file;
        return loaded;
    }
    auto functions = std::make_unique<LibArchive>();
#define QUIBO_LIBARCHIVE_RESOLVE(name)                                                        \
    functions->name = reinterpret_cast<decltype(functions->name)>(dlsym(handle, #name));      \
    if (functions->name == nullptr) {                                                         \
        loaded.why = std::string(file) + " has no " #name;                                    \
        return loaded;                                                                        \
    }
    QUIBO_LIBARCHIVE_FUNCTIONS(QUIBO_LIBARCHIVE_RESOLVE)
#undef QUIBO_LIBARCHIVE_RESOLVE
    loaded.functions = std::move(functions);
    return loaded;
}

}  // namespace

const LibArchive* LoadLibArchive(const char* file, std::string& why) {
    static std::mutex mutex;
    static std::map<std::string, Loaded> libraries;
    // Held during Load too, so two threads cannot load the same name at once. The returned pointer
    // outlives the lock because entries are never erased.
    const std::lock_guard lock(mutex);
    auto found = libraries.find(file);
    if (found == libraries.end()) found = libraries.emplace(file, Load(file)).first;
    why = found->second.why;
    return found->second.functions.get();
}

}  // namespace quibo
