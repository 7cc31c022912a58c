// Entry point of the one executable.
int main() { return 0; }
