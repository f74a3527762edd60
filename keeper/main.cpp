/*
 * Program entry point: forwards arguments and environment to vostraMain.
 */
#include "keeper/command_line.h"

int main(int argc, char** argv, char** envp) { return vostra::vostraMain(argc, argv, envp); }
