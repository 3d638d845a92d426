/* Does nothing: the memory every program of its toolchain starts with. */
int main(void) { return 0; }
