#include "extend/helper/ExtendMain.h"

int main(int argc, char** argv) { return tandril::extend::extendMain(argc, argv); }
