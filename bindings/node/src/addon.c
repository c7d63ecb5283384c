/* The Node-API addon of the npm package velquorn-cpuinfo: a host of the module
 * that calls its six exports and adds nothing to them. Written in C so that
 * it needs the C library alone (glibc 2.17 on Linux, msvcrt on Windows).
 *
 * The module rewrites one report buffer, so one process-wide lock serialises
 * every report: the synchronous ones on a JavaScript thread and the
 * asynchronous ones on libuv's pool. Each report is copied before the lock is
 * released. Node loads this file once per process however many worker
 * threads require it, but a second copy of the package (a nested
 * node_modules, another version) loads a second addon, and that addon calls
 * the module that the first copy loaded: the dynamic loader reuses a loaded
 * library of the same SONAME, Windows a loaded DLL of the same base name. So
 * every copy finds the same lock (find_report_lock) rather than having its
 * own. The addon keeps no per-thread state, so it registers as context-aware
 * (NAPI_MODULE_INIT) and loads in worker threads. */
#if !defined(_WIN32)
#define _GNU_SOURCE /* dl_iterate_phdr */
#endif
#define NAPI_VERSION 8
#include <node_api.h>
#include <stdlib.h>
#include <string.h>

#include "velquorn/cpuinfo.h"

#if defined(_WIN32)
#include <windows.h>

/* A mutex named after the process: every copy in this process opens the same
 * one, and it ends with the process. A wait that finds it abandoned by a
 * thread that ended while holding it owns it all the same. */
static HANDLE g_report_lock;

static bool find_report_lock(void) {
  if (__atomic_load_n(&g_report_lock, __ATOMIC_ACQUIRE) != NULL) return true;
  wchar_t name[64] = L"Local\\velquorn-cpuinfo-report-";
  int length = lstrlenW(name);
  wchar_t digits[10];
  int count = 0;
  for (DWORD pid = GetCurrentProcessId(); count == 0 || pid != 0; pid /= 10) {
    digits[count++] = (wchar_t)(L'0' + pid % 10);
  }
  while (count > 0) name[length++] = digits[--count];
  name[length] = L'\0';
  HANDLE lock = CreateMutexW(NULL, FALSE, name);
  if (lock == NULL) return false;
  HANDLE none = NULL;
  if (!__atomic_compare_exchange_n(&g_report_lock, &none, lock, false, __ATOMIC_ACQ_REL,
                                   __ATOMIC_ACQUIRE)) {
    CloseHandle(lock); /* another thread of this copy opened it first */
  }
  return true;
}

static bool lock_reports(void) {
  const DWORD status = WaitForSingleObject(g_report_lock, INFINITE);
  return status == WAIT_OBJECT_0 || status == WAIT_ABANDONED;
}
static void unlock_reports(void) { ReleaseMutex(g_report_lock); }
#else
#include <elf.h>
#include <link.h>
#include <pthread.h>
#include <stdint.h>

/* Each copy of the addon exports its lock under this name, and every copy
 * uses the one of the copy loaded first: the first loaded object, in the
 * loader's order, that defines it. The name and the type never change, so
 * copies of different versions agree. The addon is linked -z nodelete: the
 * lock stays mapped while a later copy uses it, even after Node closes the
 * first copy with the worker thread that loaded it. */
#define REPORT_LOCK_NAME "velquorn_cpuinfo_report_lock"
__attribute__((visibility("default"))) pthread_mutex_t velquorn_cpuinfo_report_lock =
    PTHREAD_MUTEX_INITIALIZER;
static pthread_mutex_t* g_report_lock;

/* The hash of the DT_GNU_HASH table (the linker is told to write one). */
static uint32_t gnu_hash(const char* name) {
  uint32_t hash = 5381;
  for (; *name != '\0'; name++) hash = hash * 33 + (unsigned char)*name;
  return hash;
}

/* dl_iterate_phdr's callback: looks REPORT_LOCK_NAME up in one loaded object's
 * dynamic symbols and, when it is defined there, stores its address and stops
 * the walk. glibc has moved the table addresses of the dynamic section by the
 * load address, except where that section is read-only (the vDSO). */
static int find_in_object(struct dl_phdr_info* object, size_t size, void* found) {
  (void)size;
  const ElfW(Dyn)* dynamic = NULL;
  for (ElfW(Half) i = 0; i < object->dlpi_phnum; i++) {
    if (object->dlpi_phdr[i].p_type == PT_DYNAMIC) {
      dynamic = (const ElfW(Dyn)*)(object->dlpi_addr + object->dlpi_phdr[i].p_vaddr);
    }
  }
  const ElfW(Sym)* symbols = NULL;
  const char* names = NULL;
  const uint32_t* table = NULL;
  for (; dynamic != NULL && dynamic->d_tag != DT_NULL; dynamic++) {
    ElfW(Addr) at = dynamic->d_un.d_ptr;
    if (at < object->dlpi_addr) at += object->dlpi_addr;
    if (dynamic->d_tag == DT_SYMTAB) symbols = (const ElfW(Sym)*)at;
    if (dynamic->d_tag == DT_STRTAB) names = (const char*)at;
    if (dynamic->d_tag == DT_GNU_HASH) table = (const uint32_t*)at;
  }
  if (symbols == NULL || names == NULL || table == NULL || table[0] == 0) return 0;
  /* nbuckets, symoffset, bloom words (of an address's size), shift; the
   * buckets; then one hash per symbol from symoffset on, bit 0 ending a chain. */
  const uint32_t hash = gnu_hash(REPORT_LOCK_NAME);
  const uint32_t* buckets = table + 4 + table[2] * (sizeof(ElfW(Addr)) / sizeof(uint32_t));
  const uint32_t* hashes = buckets + table[0] - table[1];
  uint32_t index = buckets[hash % table[0]];
  if (index < table[1]) return 0;
  for (;; index++) {
    const ElfW(Sym)* symbol = &symbols[index];
    if ((hashes[index] | 1) == (hash | 1) && symbol->st_shndx != SHN_UNDEF &&
        ELF64_ST_TYPE(symbol->st_info) == STT_OBJECT &&
        symbol->st_size == sizeof(pthread_mutex_t) &&
        strcmp(names + symbol->st_name, REPORT_LOCK_NAME) == 0) {
      *(pthread_mutex_t**)found = (pthread_mutex_t*)(object->dlpi_addr + symbol->st_value);
      return 1;
    }
    if (hashes[index] & 1) return 0;
  }
}

/* The walk finds this copy's own lock at the latest. Two threads that walk at
 * once find the same lock: objects are only ever appended to the list. */
static bool find_report_lock(void) {
  if (__atomic_load_n(&g_report_lock, __ATOMIC_ACQUIRE) != NULL) return true;
  pthread_mutex_t* lock = &velquorn_cpuinfo_report_lock;
  dl_iterate_phdr(find_in_object, &lock);
  __atomic_store_n(&g_report_lock, lock, __ATOMIC_RELEASE);
  return true;
}

static bool lock_reports(void) { return pthread_mutex_lock(g_report_lock) == 0; }
static void unlock_reports(void) { pthread_mutex_unlock(g_report_lock); }
#endif

static const char kNoLock[] = "the report lock failed";

/* Longer than every feature name: a longer text is unknown without asking. */
enum { kMaxName = 64 };

/* A Node-API call that failed leaves a pending exception, or gets one here;
 * the function then returns NULL (undefined) and JavaScript sees the throw. */
#define CHECK(env, call)     \
  do {                       \
    if ((call) != napi_ok) { \
      throw_last_error(env); \
      return NULL;           \
    }                        \
  } while (0)

static void throw_last_error(napi_env env) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) return;
  const napi_extended_error_info* info = NULL;
  napi_get_last_error_info(env, &info);
  const char* text = info && info->error_message ? info->error_message : "Node-API call failed";
  napi_throw_error(env, NULL, text);
}

static napi_value make_text(napi_env env, const char* text) {
  napi_value value;
  CHECK(env, napi_create_string_utf8(env, text, NAPI_AUTO_LENGTH, &value));
  return value;
}

static napi_value make_int(napi_env env, int number) {
  napi_value value;
  CHECK(env, napi_create_int32(env, number, &value));
  return value;
}

static napi_value version(napi_env env, napi_callback_info info) {
  (void)info;
  return make_text(env, cpuinfo_version());
}

static napi_value last_error(napi_env env, napi_callback_info info) {
  (void)info;
  return make_text(env, cpuinfo_last_error());
}

static napi_value logical_cores(napi_env env, napi_callback_info info) {
  (void)info;
  return make_int(env, cpuinfo_logical_cores());
}

/* hasFeature(text): the module's answer, 1, 0 or -1. The JavaScript side has
 * checked that it is a string without NUL characters; a text too long for
 * any name is -1 rather than a cut-off prefix. */
static napi_value has_feature(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value argv[1];
  CHECK(env, napi_get_cb_info(env, info, &argc, argv, NULL, NULL));
  char name[kMaxName + 1];
  size_t length = 0;
  if (argc < 1) {
    napi_throw_type_error(env, NULL, "hasFeature needs a feature name");
    return NULL;
  }
  CHECK(env, napi_get_value_string_utf8(env, argv[0], NULL, 0, &length));
  if (length > kMaxName) return make_int(env, -1);
  CHECK(env, napi_get_value_string_utf8(env, argv[0], name, sizeof name, &length));
  return make_int(env, cpuinfo_has_feature(name));
}

static napi_value current_mhz_sync(napi_env env, napi_callback_info info) {
  (void)info;
  return make_int(env, cpuinfo_current_mhz());
}

static napi_value report_json_sync(napi_env env, napi_callback_info info) {
  (void)info;
  napi_value value;
  if (!lock_reports()) {
    napi_throw_error(env, NULL, kNoLock);
    return NULL;
  }
  const napi_status status =
      napi_create_string_utf8(env, cpuinfo_get_json(), NAPI_AUTO_LENGTH, &value);
  unlock_reports();
  CHECK(env, status);
  return value;
}

/* An asynchronous call: the module runs on libuv's pool, the Promise settles
 * on the JavaScript thread that made the call. */
typedef struct {
  napi_async_work work;
  napi_deferred deferred;
  int want_report; /* 1: the report's text, 0: the clock */
  int mhz;
  char* json; /* a copy of the report, or NULL when there was none */
  const char* failure; /* why there is none */
} Call;

static void run_call(napi_env env, void* data) {
  (void)env;
  Call* call = data;
  if (!call->want_report) {
    call->mhz = cpuinfo_current_mhz();
    return;
  }
  if (!lock_reports()) {
    call->failure = kNoLock;
    return;
  }
  const char* text = cpuinfo_get_json();
  const size_t size = strlen(text) + 1;
  call->json = malloc(size);
  if (call->json != NULL) memcpy(call->json, text, size);
  unlock_reports();
  if (call->json == NULL) call->failure = "no memory for a copy of the report";
}

static void settle_call(napi_env env, napi_status status, void* data) {
  Call* call = data;
  napi_value value = NULL;
  napi_value message;
  bool ok = false;
  if (status == napi_ok && !call->want_report) {
    ok = napi_create_int32(env, call->mhz, &value) == napi_ok;
  } else if (status == napi_ok && call->json != NULL) {
    ok = napi_create_string_utf8(env, call->json, NAPI_AUTO_LENGTH, &value) == napi_ok;
  }
  if (ok) {
    napi_resolve_deferred(env, call->deferred, value);
  } else {
    const char* text = status != napi_ok     ? "the asynchronous call did not run"
                       : call->failure != NULL ? call->failure
                                               : "no memory for the result";
    if (napi_create_string_utf8(env, text, NAPI_AUTO_LENGTH, &message) == napi_ok &&
        napi_create_error(env, NULL, message, &value) == napi_ok) {
      napi_reject_deferred(env, call->deferred, value);
    }
  }
  napi_delete_async_work(env, call->work);
  free(call->json);
  free(call);
}

static napi_value start_call(napi_env env, int want_report, const char* name) {
  Call* call = calloc(1, sizeof *call);
  if (call == NULL) {
    napi_throw_error(env, NULL, "no memory for an asynchronous call");
    return NULL;
  }
  call->want_report = want_report;
  napi_value promise;
  napi_value resource_name;
  if (napi_create_promise(env, &call->deferred, &promise) != napi_ok ||
      napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, &resource_name) != napi_ok ||
      napi_create_async_work(env, NULL, resource_name, run_call, settle_call, call, &call->work) !=
          napi_ok) {
    free(call);
    throw_last_error(env);
    return NULL;
  }
  if (napi_queue_async_work(env, call->work) != napi_ok) {
    napi_delete_async_work(env, call->work);
    free(call);
    throw_last_error(env);
    return NULL;
  }
  return promise;
}

static napi_value report_json(napi_env env, napi_callback_info info) {
  (void)info;
  return start_call(env, 1, "velquorn-cpuinfo:reportJson");
}

static napi_value current_mhz(napi_env env, napi_callback_info info) {
  (void)info;
  return start_call(env, 0, "velquorn-cpuinfo:currentMhz");
}

NAPI_MODULE_INIT(/* napi_env env, napi_value exports */) {
  if (!find_report_lock()) {
    napi_throw_error(env, NULL, "velquorn-cpuinfo: the report lock could not be opened");
    return NULL;
  }
  const napi_property_descriptor functions[] = {
      {"version", NULL, version, NULL, NULL, NULL, napi_enumerable, NULL},
      {"lastError", NULL, last_error, NULL, NULL, NULL, napi_enumerable, NULL},
      {"logicalCores", NULL, logical_cores, NULL, NULL, NULL, napi_enumerable, NULL},
      {"hasFeature", NULL, has_feature, NULL, NULL, NULL, napi_enumerable, NULL},
      {"currentMhzSync", NULL, current_mhz_sync, NULL, NULL, NULL, napi_enumerable, NULL},
      {"reportJsonSync", NULL, report_json_sync, NULL, NULL, NULL, napi_enumerable, NULL},
      {"currentMhz", NULL, current_mhz, NULL, NULL, NULL, napi_enumerable, NULL},
      {"reportJson", NULL, report_json, NULL, NULL, NULL, napi_enumerable, NULL},
  };
  CHECK(env,
        napi_define_properties(env, exports, sizeof functions / sizeof functions[0], functions));
  return exports;
}
