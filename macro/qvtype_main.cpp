// Program entry point (filled in as the program is built).
int main() { return 0; }
