// libcurl loaded when it is first used: the functions of libcurl that the
// download worker calls (net/http_download*.cpp), each forwarding to the
// library that the first call opens (dlopen of libcurl.so.4, once per
// process, never closed: a resolver thread of libcurl may outlive its
// handle). A program that links this library instead of libcurl itself
// (CMake property KV_LAZY_CURL, net/CMakeLists.txt) does not load libcurl
// and its TLS, Kerberos, LDAP and SSH libraries until it downloads.
//
// Without the library every call fails as libcurl fails without memory:
// null handles, CURLE_FAILED_INIT, CURLM_INTERNAL_ERROR, CURLUE_OUT_OF_MEMORY;
// releasing and freeing never open the library (there is nothing of it to
// release before it is open).
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <mutex>

namespace {

struct CurlApi {
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    void (*easy_cleanup)(CURL*);
    void (*free)(void*);
    CURLM* (*multi_init)();
    CURLMcode (*multi_add_handle)(CURLM*, CURL*);
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
    CURLMcode (*multi_perform)(CURLM*, int*);
    CURLMcode (*multi_poll)(CURLM*, struct curl_waitfd[], unsigned int, int, int*);
    CURLMsg* (*multi_info_read)(CURLM*, int*);
    CURLMcode (*multi_wakeup)(CURLM*);
    CURLMcode (*multi_cleanup)(CURLM*);
    struct curl_slist* (*slist_append)(struct curl_slist*, const char*);
    void (*slist_free_all)(struct curl_slist*);
    CURLU* (*url)();
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
    CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
    void (*url_cleanup)(CURLU*);
};

template <typename Function> bool Resolve(void* library, const char* name, Function* out) {
    *out = reinterpret_cast<Function>(dlsym(library, name));
    return *out != nullptr;
}

CurlApi g_api;
std::atomic<const CurlApi*> g_loaded{nullptr};

// The library's functions, or null when it cannot be had. Any thread.
const CurlApi* Api() {
    static std::once_flag once;
    std::call_once(once, [] {
        CurlApi& api = g_api;
        void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            return;
        }
        const bool ok = Resolve(library, "curl_global_init", &api.global_init) &&
                        Resolve(library, "curl_easy_init", &api.easy_init) &&
                        Resolve(library, "curl_easy_setopt", &api.easy_setopt) &&
                        Resolve(library, "curl_easy_getinfo", &api.easy_getinfo) &&
                        Resolve(library, "curl_easy_cleanup", &api.easy_cleanup) &&
                        Resolve(library, "curl_free", &api.free) &&
                        Resolve(library, "curl_multi_init", &api.multi_init) &&
                        Resolve(library, "curl_multi_add_handle", &api.multi_add_handle) &&
                        Resolve(library, "curl_multi_remove_handle", &api.multi_remove_handle) &&
                        Resolve(library, "curl_multi_perform", &api.multi_perform) &&
                        Resolve(library, "curl_multi_poll", &api.multi_poll) &&
                        Resolve(library, "curl_multi_info_read", &api.multi_info_read) &&
                        Resolve(library, "curl_multi_wakeup", &api.multi_wakeup) &&
                        Resolve(library, "curl_multi_cleanup", &api.multi_cleanup) &&
                        Resolve(library, "curl_slist_append", &api.slist_append) &&
                        Resolve(library, "curl_slist_free_all", &api.slist_free_all) &&
                        Resolve(library, "curl_url", &api.url) &&
                        Resolve(library, "curl_url_set", &api.url_set) &&
                        Resolve(library, "curl_url_get", &api.url_get) &&
                        Resolve(library, "curl_url_cleanup", &api.url_cleanup);
        if (ok) {
            g_loaded.store(&api);
        }
    });
    return g_loaded.load();
}

// The functions when the library is already open, else null: what releases
// or frees something libcurl made needs no loading (without the library
// there is nothing of it to release).
const CurlApi* LoadedApi() { return g_loaded.load(); }

} // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    const CurlApi* api = Api();
    return api != nullptr ? api->global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
    const CurlApi* api = Api();
    return api != nullptr ? api->easy_init() : nullptr;
}

// One more argument, whose type the option's number range gives
// (CURLOPTTYPE_*): a long, an object pointer, a function pointer, a
// curl_off_t, or a blob pointer.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
    const CurlApi* api = Api();
    if (api == nullptr) {
        return CURLE_FAILED_INIT;
    }
    va_list args;
    va_start(args, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = api->easy_setopt(handle, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        result = api->easy_setopt(handle, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        using AnyFunction = void (*)();
        result = api->easy_setopt(handle, option, va_arg(args, AnyFunction));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = api->easy_setopt(handle, option, va_arg(args, curl_off_t));
    } else {
        result = api->easy_setopt(handle, option, va_arg(args, void*));
    }
    va_end(args);
    return result;
}

// Every CURLINFO takes a pointer to where its value goes.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
    const CurlApi* api = Api();
    if (api == nullptr) {
        return CURLE_FAILED_INIT;
    }
    va_list args;
    va_start(args, info);
    CURLcode result = api->easy_getinfo(handle, info, va_arg(args, void*));
    va_end(args);
    return result;
}

void curl_easy_cleanup(CURL* handle) {
    if (const CurlApi* api = LoadedApi()) {
        api->easy_cleanup(handle);
    }
}

void curl_free(void* pointer) {
    if (const CurlApi* api = LoadedApi()) {
        api->free(pointer);
    }
}

CURLM* curl_multi_init() {
    const CurlApi* api = Api();
    return api != nullptr ? api->multi_init() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
    const CurlApi* api = Api();
    return api != nullptr ? api->multi_add_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
    const CurlApi* api = Api();
    return api != nullptr ? api->multi_remove_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    const CurlApi* api = Api();
    return api != nullptr ? api->multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count,
                          int timeoutMs, int* ready) {
    const CurlApi* api = Api();
    return api != nullptr ? api->multi_poll(multi, extra, count, timeoutMs, ready)
                          : CURLM_INTERNAL_ERROR;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
    const CurlApi* api = Api();
    return api != nullptr ? api->multi_info_read(multi, left) : nullptr;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    const CurlApi* api = Api();
    return api != nullptr ? api->multi_wakeup(multi) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    const CurlApi* api = LoadedApi();
    return api != nullptr ? api->multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    const CurlApi* api = Api();
    return api != nullptr ? api->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
    if (const CurlApi* api = LoadedApi()) {
        api->slist_free_all(list);
    }
}

CURLU* curl_url() {
    const CurlApi* api = Api();
    return api != nullptr ? api->url() : nullptr;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* content, unsigned int flags) {
    const CurlApi* api = Api();
    return api != nullptr ? api->url_set(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** content, unsigned int flags) {
    const CurlApi* api = Api();
    return api != nullptr ? api->url_get(url, part, content, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_url_cleanup(CURLU* url) {
    if (const CurlApi* api = LoadedApi()) {
        api->url_cleanup(url);
    }
}

} // extern "C"
