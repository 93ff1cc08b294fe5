/*
 * Hands the arguments to run_program and returns its exit status.
 */
#include "lib.hpp"

int main(int argc, char** argv) {
    return npuadm::run_program(argc, argv);
}
