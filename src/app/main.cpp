// The program's entry point: everything happens in app_main.
#include "app/app.h"

int main(int argc, char** argv) { return app_main(argc, argv); }
