#include <cstdio>

int main()
{
    std::puts("Vandrel : l'interface de l'archiveur n'est pas encore construite.");
    return 0;
}
