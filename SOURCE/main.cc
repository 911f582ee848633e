/*
 * Passes the arguments to runMain, whose result becomes the exit status.
 */
#include "wavlift.h"

int main(int argc, char** argv) { return wavlift::runMain(argc, argv); }
