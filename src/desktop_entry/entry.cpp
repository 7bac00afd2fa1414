// not done yet
int main() { return 1; }
