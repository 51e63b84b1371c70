#pragma once
// One QApplication for a widget test program, on the offscreen platform, made on first use and kept
// for the whole run (Qt's own statics outlive it otherwise). Font configuration's one-time caches are
// not counted as leaks. Work left on Qt's global thread pool is waited for after the last test
// (`PooledWork.h`).

namespace tandril::test {

void ensureOffscreenApp();

}  // namespace tandril::test
