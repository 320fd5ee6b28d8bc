// The application a signed kx4.exe carries: says that its own package ran.
System.print('signed autorun ran');
System.exit(0);
