/* A user's program against the installed engine library: it prints the contract version. */
#include <intercom_engine/intercom_engine.h>
#include <stdio.h>

int main(void) {
    printf("%u\n", (unsigned)ffi_intercom_engine_contract_version());
    return 0;
}
