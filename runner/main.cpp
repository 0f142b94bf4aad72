#include "runner/viewer_main.h"

int main(int argc, char** argv) { return tarnwick::runner::ViewerMain(argc, argv); }
