#include "mirror/MirrorMain.h"

int main(int argc, char** argv) { return tandril::mirror::mirrorMain(argc, argv); }
