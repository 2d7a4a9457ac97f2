// The ClamAV library, loaded when the engine in this process is first used: SCAN through a daemon
// starts without it and the dozen libraries it pulls in. Every library function the scanner
// calls is defined here with its declaration from clamav.h and hands the call on to the
// library's own, found by name at its first call. A function the scanner comes to use is added
// to the table below; until it is, SCAN.EXE does not link.
#include <clamav.h>
#include <dlfcn.h>

#include <string>

#include "tools/scan/clamav_scanner.h"

namespace archex::tools {
namespace {

void* library() {
  static std::string failure;
  static void* handle = [] {
    void* h = dlopen(ARCHEX_LIBCLAMAV_SONAME, RTLD_LAZY | RTLD_LOCAL);
    if (h == nullptr) failure = dlerror();
    return h;
  }();
  if (handle == nullptr) throw EngineFailure("cannot load the ClamAV library: " + failure);
  return handle;
}

template <typename F>
F symbol(const char* name) {
  void* p = dlsym(library(), name);
  if (p == nullptr) throw EngineFailure(std::string("the ClamAV library lacks ") + name);
  return reinterpret_cast<F>(p);
}

}  // namespace
}  // namespace archex::tools

// Each forwarder finds its function once; the look-up is safe from several threads.
#define ARCHEX_CLAMAV_FORWARD(name) \
  static const auto f = archex::tools::symbol<decltype(&(name))>(#name)

extern "C" {

cl_error_t cl_init(unsigned int initoptions) {
  ARCHEX_CLAMAV_FORWARD(cl_init);
  return f(initoptions);
}

const char* cl_retver(void) {
  ARCHEX_CLAMAV_FORWARD(cl_retver);
  return f();
}

const char* cl_strerror(cl_error_t clerror) {
  ARCHEX_CLAMAV_FORWARD(cl_strerror);
  return f(clerror);
}

void cl_set_clcb_msg(clcb_msg callback) {
  ARCHEX_CLAMAV_FORWARD(cl_set_clcb_msg);
  f(callback);
}

struct cl_engine* cl_engine_new(void) {
  ARCHEX_CLAMAV_FORWARD(cl_engine_new);
  return f();
}

cl_error_t cl_engine_free(struct cl_engine* engine) {
  ARCHEX_CLAMAV_FORWARD(cl_engine_free);
  return f(engine);
}

cl_error_t cl_engine_compile(struct cl_engine* engine) {
  ARCHEX_CLAMAV_FORWARD(cl_engine_compile);
  return f(engine);
}

cl_error_t cl_engine_set_num(struct cl_engine* engine, enum cl_engine_field field, long long num) {
  ARCHEX_CLAMAV_FORWARD(cl_engine_set_num);
  return f(engine, field, num);
}

cl_error_t cl_engine_set_str(struct cl_engine* engine, enum cl_engine_field field,
                             const char* str) {
  ARCHEX_CLAMAV_FORWARD(cl_engine_set_str);
  return f(engine, field, str);
}

long long cl_engine_get_num(const struct cl_engine* engine, enum cl_engine_field field, int* err) {
  ARCHEX_CLAMAV_FORWARD(cl_engine_get_num);
  return f(engine, field, err);
}

void cl_engine_set_clcb_virus_found(struct cl_engine* engine, clcb_virus_found callback) {
  ARCHEX_CLAMAV_FORWARD(cl_engine_set_clcb_virus_found);
  f(engine, callback);
}

void cl_engine_set_clcb_file_inspection(struct cl_engine* engine, clcb_file_inspection callback) {
  ARCHEX_CLAMAV_FORWARD(cl_engine_set_clcb_file_inspection);
  f(engine, callback);
}

void cl_engine_set_clcb_post_scan(struct cl_engine* engine, clcb_post_scan callback) {
  ARCHEX_CLAMAV_FORWARD(cl_engine_set_clcb_post_scan);
  f(engine, callback);
}

void cl_engine_set_clcb_meta(struct cl_engine* engine, clcb_meta callback) {
  ARCHEX_CLAMAV_FORWARD(cl_engine_set_clcb_meta);
  f(engine, callback);
}

cl_error_t cl_load(const char* path, struct cl_engine* engine, unsigned int* signo,
                   unsigned int dboptions) {
  ARCHEX_CLAMAV_FORWARD(cl_load);
  return f(path, engine, signo, dboptions);
}

cl_error_t cl_scandesc_callback(int desc, const char* filename, const char** virname,
                                unsigned long int* scanned, const struct cl_engine* engine,
                                struct cl_scan_options* scanoptions, void* context) {
  ARCHEX_CLAMAV_FORWARD(cl_scandesc_callback);
  return f(desc, filename, virname, scanned, engine, scanoptions, context);
}

cl_fmap_t* cl_fmap_open_memory(const void* start, size_t len) {
  ARCHEX_CLAMAV_FORWARD(cl_fmap_open_memory);
  return f(start, len);
}

void cl_fmap_close(cl_fmap_t* map) {
  ARCHEX_CLAMAV_FORWARD(cl_fmap_close);
  f(map);
}

cl_error_t cl_scanmap_callback(cl_fmap_t* map, const char* filename, const char** virname,
                               unsigned long int* scanned, const struct cl_engine* engine,
                               struct cl_scan_options* scanoptions, void* context) {
  ARCHEX_CLAMAV_FORWARD(cl_scanmap_callback);
  return f(map, filename, virname, scanned, engine, scanoptions, context);
}

void* cl_hash_init(const char* alg) {
  ARCHEX_CLAMAV_FORWARD(cl_hash_init);
  return f(alg);
}

int cl_update_hash(void* ctx, const void* data, size_t sz) {
  ARCHEX_CLAMAV_FORWARD(cl_update_hash);
  return f(ctx, data, sz);
}

int cl_finish_hash(void* ctx, void* buf) {
  ARCHEX_CLAMAV_FORWARD(cl_finish_hash);
  return f(ctx, buf);
}

void cl_hash_destroy(void* ctx) {
  ARCHEX_CLAMAV_FORWARD(cl_hash_destroy);
  f(ctx);
}

struct cl_cvd* cl_cvdhead(const char* file) {
  ARCHEX_CLAMAV_FORWARD(cl_cvdhead);
  return f(file);
}

void cl_cvdfree(struct cl_cvd* cvd) {
  ARCHEX_CLAMAV_FORWARD(cl_cvdfree);
  f(cvd);
}

}  // extern "C"
