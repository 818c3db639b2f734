// The program's entry point: everything, --help and --version included,
// happens in app_main so that the tests can reach it.
#include "app/app.h"

int main(int argc, char** argv) { return app_main(argc, argv); }
