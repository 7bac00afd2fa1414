// A Swing text area to type into; speaks the type target's protocol on stdout.
//
// Prints "ready <window id>" once shown and "focus" whenever the area gains the
// keyboard focus. On F12 it prints the area's text, a NUL, the text of every key
// typed in order (Return as "\n"), a NUL, and quits. Swing answers no _NET_WM_PING.
// Run it with the source launcher:
//   java --add-opens java.desktop/java.awt=ALL-UNNAMED --add-exports java.desktop/sun.awt.X11=ALL-UNNAMED SwingTarget.java
import java.awt.Component;
import java.awt.event.FocusAdapter;
import java.awt.event.FocusEvent;
import java.awt.event.KeyAdapter;
import java.awt.event.KeyEvent;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import javax.swing.JFrame;
import javax.swing.JScrollPane;
import javax.swing.JTextArea;
import javax.swing.SwingUtilities;

public class SwingTarget {
    private static final PrintStream OUT = new PrintStream(System.out, true, StandardCharsets.UTF_8);
    private static final StringBuilder KEYS = new StringBuilder();

    // The X window behind the frame, from the toolkit's peer.
    private static long windowId(Component frame) throws ReflectiveOperationException {
        var peerField = Component.class.getDeclaredField("peer");
        peerField.setAccessible(true);
        Object peer = peerField.get(frame);
        return (Long) Class.forName("sun.awt.X11.XBaseWindow").getMethod("getWindow").invoke(peer);
    }

    public static void main(String[] args) throws Exception {
        SwingUtilities.invokeAndWait(() -> {
            JFrame frame = new JFrame("vantorel swing target");
            JTextArea area = new JTextArea(10, 60);
            area.addKeyListener(new KeyAdapter() {
                @Override
                public void keyPressed(KeyEvent event) {
                    if (event.getKeyCode() != KeyEvent.VK_F12) return;
                    byte[] field = area.getText().getBytes(StandardCharsets.UTF_8);
                    byte[] keys = KEYS.toString().getBytes(StandardCharsets.UTF_8);
                    OUT.write(field, 0, field.length);
                    OUT.write(0);
                    OUT.write(keys, 0, keys.length);
                    OUT.write(0);
                    OUT.flush();
                    System.exit(0);
                }

                @Override
                public void keyTyped(KeyEvent event) {
                    char c = event.getKeyChar();
                    if (c != KeyEvent.CHAR_UNDEFINED) KEYS.append(c);
                }
            });
            area.addFocusListener(new FocusAdapter() {
                @Override
                public void focusGained(FocusEvent event) {
                    OUT.println("focus");
                }
            });
            frame.add(new JScrollPane(area));
            frame.pack();
            frame.setVisible(true);
            area.requestFocusInWindow();
            try {
                OUT.println("ready " + windowId(frame));
            } catch (ReflectiveOperationException failure) {
                throw new IllegalStateException(failure);
            }
        });
    }
}
