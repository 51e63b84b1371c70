#include "flow/FlowMain.h"

int main(int argc, char** argv) { return tandril::flow::flowMain(argc, argv); }
