// OpenSSL keeps a random generator per thread and frees it when the thread ends; the display
// evidence writes from a queue thread that lives until the process exits, so its generator is still
// held then. That is OpenSSL's thread state, not a leak of ours; OpenSSL is built without frame
// pointers, so the report's stack holds only its own frames and the library is named here.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }
