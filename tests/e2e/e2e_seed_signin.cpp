// Stores a saved sign-in in the keyring of the PC it runs on, through the
// program's own credential store, as a sign-in with "remember me" leaves it:
// the tokens are read from the environment (NR_E2E_ACCESS_TOKEN,
// NR_E2E_REFRESH_TOKEN), never from the command line.

#include "Norvik/Core/NRCredentialStore.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    using Norvik::Core::NRCredentialStatus;
    Norvik::Core::NRCredentialStore vault;
    const QString access = qEnvironmentVariable("NR_E2E_ACCESS_TOKEN");
    const QString refresh = qEnvironmentVariable("NR_E2E_REFRESH_TOKEN");
    if (access.isEmpty() || refresh.isEmpty()) {
        std::fprintf(stderr, "e2e_seed_signin: no tokens given\n");
        return 2;
    }
    if (vault.writeSecret(QStringLiteral("auth.accessToken"), access) != NRCredentialStatus::Done
        || vault.writeSecret(QStringLiteral("auth.refreshToken"), refresh) != NRCredentialStatus::Done) {
        std::fprintf(stderr, "e2e_seed_signin: the keyring refused the tokens\n");
        return 1;
    }
    return 0;
}
