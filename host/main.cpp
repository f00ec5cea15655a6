// The signer's executable: everything is in runHost, which tests and probes
// also call in-process.
#include "host/host_main.h"

int main(int argc, char** argv) {
    return vok::host::runHost(argc, argv);
}
