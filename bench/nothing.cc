// A static C++ program that does nothing: the smallest peak resident memory a
// program of this tool chain can have, for the memory figure.
int main() {
  return 0;
}
